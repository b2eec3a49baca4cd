// Reproducible noise: a shift register with feedback at bit 24 whose values
// are summed into a 24-bit accumulator, restarting from a fixed seed.
#pragma once

#include <cstdint>

struct MacAddress {
    unsigned char bytes[6];
};

enum EScrambleAlgorithm {
    eScrambleSwapAbove = 0,  // swap the nibbles of a low byte above the threshold
    eScrambleSwapBelow = 1,  // swap them for a low byte below it
};

class ZRNoiseGenerator {
public:
    ZRNoiseGenerator();
    ~ZRNoiseGenerator();

    void reset();
    uint32_t getNextValue();
    unsigned char getByteNoise();
    uint16_t getWordNoise();
    int getCountUntil(short value);
    uint16_t getValueAfterLoops(unsigned int count);
    unsigned int scrambleEthernet(const MacAddress& address, EScrambleAlgorithm algorithm);

private:
    void step();

    uint32_t mShiftRegister;
    uint32_t mAccumulator;
};
