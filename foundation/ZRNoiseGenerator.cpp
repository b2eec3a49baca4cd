#include "foundation/ZRNoiseGenerator.h"

namespace {

// The register is kept even: the feedback mask has no bit 0, and the seed is
// even, so the accumulator never changes parity and odd values never come.
// Under that the register runs through the 2^23 - 1 states of the primitive
// x^23 + x^18 + 1, shifted up by one bit; the mask's bit 24 clears the bit
// that triggered the feedback.
constexpr uint32_t kSeed = 0x5A3C96;
constexpr uint32_t kFeedbackMask = 0x01080002;
constexpr uint32_t kFeedbackBit = 1u << 24;
constexpr uint32_t kLow24 = 0xFFFFFF;
constexpr uint32_t kMaxSteps = (1u << 24) - 1;
constexpr unsigned kThresholdAbove = 0x9F;
constexpr unsigned kThresholdBelow = 0x60;

} // namespace

ZRNoiseGenerator::ZRNoiseGenerator()
{
    reset();
}

ZRNoiseGenerator::~ZRNoiseGenerator() = default;

void ZRNoiseGenerator::reset()
{
    mShiftRegister = kSeed;
    mAccumulator = kSeed;
}

inline void ZRNoiseGenerator::step()
{
    mShiftRegister <<= 1;
    if (mShiftRegister & kFeedbackBit)
        mShiftRegister ^= kFeedbackMask;
    mAccumulator = (mAccumulator + mShiftRegister) & kLow24;
}

uint32_t ZRNoiseGenerator::getNextValue()
{
    step();
    return mAccumulator;
}

unsigned char ZRNoiseGenerator::getByteNoise()
{
    step();
    return static_cast<unsigned char>(mAccumulator >> 16);
}

uint16_t ZRNoiseGenerator::getWordNoise()
{
    step();
    return static_cast<uint16_t>(mAccumulator >> 8);
}

int ZRNoiseGenerator::getCountUntil(short value)
{
    reset();
    const uint16_t wanted = static_cast<uint16_t>(value);
    // Locals, so that the loop runs in registers.
    uint32_t shiftRegister = mShiftRegister;
    uint32_t accumulator = mAccumulator;
    int found = -1;
    for (uint32_t n = 1; n <= kMaxSteps; ++n) {
        shiftRegister <<= 1;
        if (shiftRegister & kFeedbackBit)
            shiftRegister ^= kFeedbackMask;
        accumulator = (accumulator + shiftRegister) & kLow24;
        if (static_cast<uint16_t>(accumulator) == wanted) {
            found = static_cast<int>(n);
            break;
        }
    }
    mShiftRegister = shiftRegister;
    mAccumulator = accumulator;
    return found;
}

uint16_t ZRNoiseGenerator::getValueAfterLoops(unsigned int count)
{
    uint16_t before = static_cast<uint16_t>(mAccumulator);
    reset();
    if (count == 0)
        return before;
    for (unsigned int i = 0; i < count; ++i)
        step();
    return static_cast<uint16_t>(mAccumulator);
}

unsigned int ZRNoiseGenerator::scrambleEthernet(const MacAddress& address, EScrambleAlgorithm algorithm)
{
    reset();
    uint32_t v = static_cast<uint32_t>(address.bytes[2]) << 16 | static_cast<uint32_t>(address.bytes[3]) << 8 |
                 address.bytes[4];
    uint32_t passes = v & 0xFFFF;
    for (uint32_t pass = 0; pass < passes; ++pass) {
        v ^= getNextValue();
        v = ((v << 8) | (v >> 16)) & kLow24;
        unsigned low = v & 0xFF;
        bool swap = algorithm == eScrambleSwapAbove ? low > kThresholdAbove : low < kThresholdBelow;
        if (swap)
            v = (v & 0xFFFF00) | ((low << 4) & 0xF0) | (low >> 4);
    }
    unsigned char mixed = static_cast<unsigned char>((v >> 16) ^ (v >> 8) ^ v);
    return mixed >> 4;
}
