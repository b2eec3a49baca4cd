#include <gtest/gtest.h>
#include <set>

#include <vector>

#include "foundation/ZRNoiseGenerator.h"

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
    for (unsigned n : {1u, 2u, 17u, 4999u})
        EXPECT_EQ(g.getValueAfterLoops(n), low[n - 1]) << n;

    // A count of 0 gives the accumulator as it stood, and still resets.
    g.reset();
    g.getNextValue();
    uint16_t stood = static_cast<uint16_t>(g.getNextValue());
    EXPECT_EQ(g.getValueAfterLoops(0), stood);
    EXPECT_EQ(static_cast<uint16_t>(g.getNextValue()), low[0]);

    for (size_t n : {0u, 1u, 100u, 4000u}) {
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
    EXPECT_EQ(static_cast<uint16_t>(g.getValueAfterLoops(0)), last);
}

TEST(ZRNoiseGeneratorTest, ScrambleEthernet)
{
    ZRNoiseGenerator g;
    MacAddress a = {{0x00, 0x11, 0x22, 0x33, 0x44, 0x55}};
    MacAddress sameMiddle = {{0xFF, 0xEE, 0x22, 0x33, 0x44, 0x00}};
    std::set<unsigned> results;
    for (auto algorithm : {eScrambleSwapAbove, eScrambleSwapBelow}) {
        unsigned r = g.scrambleEthernet(a, algorithm);
        EXPECT_LE(r, 15u);
        EXPECT_EQ(g.scrambleEthernet(a, algorithm), r);
        EXPECT_EQ(g.scrambleEthernet(sameMiddle, algorithm), r);
    }
    for (int b = 0; b < 256; ++b) {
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
