/*
 * Pins a 24-bit noise generator to known numbers and checks that its calls agree with one another.
 * getNextValue moves the state one step, and the byte and word calls return the top 8 or 16 bits
 * of such a step. getValueAfterLoops and getCountUntil work on the low 16 bits and count from the
 * seed, wherever the generator stood before. Each generator carries its own state, so sequences
 * compared side by side come from separate objects.
 */
#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "foundation/ZRNoiseGenerator.h"

// Known answers from noise_known_answers.py, which computes them from the
// rule of the step and the scramble alone.
TEST(ZRNoiseGeneratorTest, KnownAnswers)
{
    const uint32_t values[] = {0x0EB5C2, 0x6FA81C, 0x318CD0, 0xBD563A, 0xDCE910, 0x1C0EBC, 0x9A5A14, 0x96F0C4};
    // Every generator takes one step per pass, so the three stay level. For 0x0EB5C2 they give the
    // whole value, 0x0E and 0x0EB5.
    ZRNoiseGenerator plain, bytes, words;
    for (uint32_t v : values) {
        EXPECT_EQ(plain.getNextValue(), v);
        EXPECT_EQ(bytes.getByteNoise(), v >> 16);
        EXPECT_EQ(words.getWordNoise(), v >> 8);
    }

    struct After { unsigned count; uint16_t low; };
    for (const After& a : {After{100, 0x5D32}, After{1000, 0x66BE}, After{65536, 0x51CE},
                           After{(1u << 24) - 1, 0xB5C2}})
        EXPECT_EQ(plain.getValueAfterLoops(a.count), a.low) << a.count;

    // The cast keeps the 16-bit pattern in a signed short, so 0xFFFE is passed as -2. 0xB5C2 is
    // the low half of the first value, hence one step.
    struct Until { short value; int steps; };
    for (const Until& u : {Until{0x0000, 39820}, Until{0x1234, 16076}, Until{static_cast<short>(0xFFFE), 10422},
                           Until{static_cast<short>(0xB5C2), 1}})
        EXPECT_EQ(plain.getCountUntil(u.value), u.steps) << u.value;

    struct Scramble { MacAddress address; unsigned above, below; };
    // Bytes 3 and 4 form the number of passes, high byte first: 0x33 and 0x44 ask for 13124.
    const Scramble scrambles[] = {
        {{{0x00, 0x11, 0x22, 0x33, 0x44, 0x55}}, 12, 3},
        {{{0x00, 0x00, 0xA7, 0x00, 0x01, 0x00}}, 14, 13},  // one pass
        {{{0x00, 0x00, 0x00, 0xFF, 0xFF, 0x00}}, 15, 0},   // 65535 passes
        {{{0x00, 0x00, 0x5A, 0x00, 0x10, 0x00}}, 7, 1},
    };
    for (const auto& c : scrambles) {
        // Without the cast to int the byte would be printed as a character.
        EXPECT_EQ(plain.scrambleEthernet(c.address, eScrambleSwapAbove), c.above) << int(c.address.bytes[2]);
        EXPECT_EQ(plain.scrambleEthernet(c.address, eScrambleSwapBelow), c.below) << int(c.address.bytes[2]);
    }
}

TEST(ZRNoiseGeneratorTest, ReproducibleSequence)
{
    ZRNoiseGenerator a, b;
    std::vector<uint32_t> first;
    for (int i = 0; i < 1000; ++i) {
        uint32_t v = a.getNextValue();
        ASSERT_LT(v, 1u << 24);
        ASSERT_EQ(v, b.getNextValue());
        first.push_back(v);
    }
    a.reset();
    // These two start at the seed, as a does after its reset, so index i means the same step for
    // all three.
    ZRNoiseGenerator bytes, words;
    for (int i = 0; i < 1000; ++i) {
        ASSERT_EQ(a.getNextValue(), first[i]);
        ASSERT_EQ(bytes.getByteNoise(), first[i] >> 16);
        ASSERT_EQ(words.getWordNoise(), first[i] >> 8);
    }
    // Not a constant or a short cycle.
    EXPECT_GT(std::set<uint32_t>(first.begin(), first.end()).size(), 990u);
}

TEST(ZRNoiseGeneratorTest, ValueAfterLoopsAndCountUntil)
{
    ZRNoiseGenerator g;
    std::vector<uint16_t> low;
    for (int i = 0; i < 5000; ++i)
        low.push_back(static_cast<uint16_t>(g.getNextValue()));
    // The generator has already run 5000 steps, so this also shows that the count starts over.
    // Step 1 sits at index 0, hence n - 1.
    for (unsigned n : {1u, 2u, 17u, 4999u})
        EXPECT_EQ(g.getValueAfterLoops(n), low[n - 1]) << n;

    // A count of 0 gives the accumulator as it stood, and still resets.
    g.reset();
    g.getNextValue();
    uint16_t stood = static_cast<uint16_t>(g.getNextValue());
    EXPECT_EQ(g.getValueAfterLoops(0), stood);
    EXPECT_EQ(static_cast<uint16_t>(g.getNextValue()), low[0]);

    for (size_t n : {0u, 1u, 100u, 4000u}) {
        // The low 16 bits may repeat before index n, and the search stops at the first match, so
        // the expected count comes from the earliest equal entry.
        size_t firstSeen = 0;
        while (low[firstSeen] != low[n])
            ++firstSeen;
        EXPECT_EQ(g.getCountUntil(static_cast<short>(low[n])), static_cast<int>(firstSeen + 1));
    }
}

// The accumulator keeps the seed's parity, so an odd value is searched for
// through all 2^24 - 1 steps and never found.
TEST(ZRNoiseGeneratorTest, CountUntilAValueNeverReached)
{
    ZRNoiseGenerator g;
    EXPECT_EQ(g.getCountUntil(1), -1);
    EXPECT_EQ(g.getCountUntil(-1), -1);
    // The search really ran the whole length: the state is that after
    // 2^24 - 1 steps.
    ZRNoiseGenerator h;
    uint16_t last = h.getValueAfterLoops((1u << 24) - 1);
    // A count of 0 reads the state the failed search left behind, so no other call on g may come
    // in between.
    EXPECT_EQ(static_cast<uint16_t>(g.getValueAfterLoops(0)), last);
}

TEST(ZRNoiseGeneratorTest, ScrambleEthernet)
{
    ZRNoiseGenerator g;
    MacAddress a = {{0x00, 0x11, 0x22, 0x33, 0x44, 0x55}};
    // Only bytes 2 to 4 agree with the address above; the other three must not affect the result.
    MacAddress sameMiddle = {{0xFF, 0xEE, 0x22, 0x33, 0x44, 0x00}};
    std::set<unsigned> results;
    for (auto algorithm : {eScrambleSwapAbove, eScrambleSwapBelow}) {
        unsigned r = g.scrambleEthernet(a, algorithm);
        EXPECT_LE(r, 15u);
        EXPECT_EQ(g.scrambleEthernet(a, algorithm), r);
        EXPECT_EQ(g.scrambleEthernet(sameMiddle, algorithm), r);
    }
    for (int b = 0; b < 256; ++b) {
        // The products wrap at 256, so b = 100 gives 44 and 244.
        MacAddress m = {{0, 0, static_cast<unsigned char>(b), static_cast<unsigned char>(b * 3),
                         static_cast<unsigned char>(b * 5), 0}};
        results.insert(g.scrambleEthernet(m, eScrambleSwapAbove));
        results.insert(g.scrambleEthernet(m, eScrambleSwapBelow));
    }
    EXPECT_TRUE(*results.rbegin() <= 15u);
    EXPECT_GT(results.size(), 8u);  // spread over the 16 values
    // No passes: the result is byte 2's upper nibble.
    MacAddress noPasses = {{9, 9, 0xA7, 0, 0, 9}};
    EXPECT_EQ(g.scrambleEthernet(noPasses, eScrambleSwapBelow), 0xAu);
}
