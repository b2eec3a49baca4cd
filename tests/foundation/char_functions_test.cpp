/*
 * Checks byte classification, case conversion, case-insensitive comparison and two small text
 * helpers. The first test runs all 256 byte values through the classifiers and compares them with
 * sets listed by hand, so the expectations do not depend on the C library's locale. The other
 * tests use short fixed inputs and exact return values.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "foundation/ZRCharFunctions.h"
#include "foundation/ZRString.h"
#include "foundation/zxText.h"

// Every byte against every class, the sets written out by hand.
TEST(CharFunctions, EveryByteInEveryClass)
{
    std::set<int> wantSpaces = {0x20};
    for (int b = 0x09; b <= 0x0D; ++b) wantSpaces.insert(b);
    for (int b = 0x81; b <= 0x85; ++b) wantSpaces.insert(b);
    for (int b = 0x87; b <= 0x90; ++b) wantSpaces.insert(b);
    for (int b = 0x93; b <= 0xA0; ++b) wantSpaces.insert(b);

    std::set<int> wantAlphas;
    for (int b = 'A'; b <= 'Z'; ++b) wantAlphas.insert(b);
    for (int b = 'a'; b <= 'z'; ++b) wantAlphas.insert(b);
    const char* accented = "\xC0\xC1\xC2\xC4\xC7\xC8\xC9\xCA\xCB\xCC\xCD\xCE\xD2\xD3\xD4\xD6"
                           "\xD9\xDA\xDB\xDC\xDF\xE0\xE1\xE2\xE4\xE7\xE8\xE9\xEA\xEB\xEC\xED"
                           "\xEE\xF2\xF3\xF4\xF6\xF9\xFA\xFB\xFC";
    // A byte dropped from the literal would quietly shrink the expected set, so its length is
    // pinned first.
    ASSERT_EQ(std::strlen(accented), 41u);
    for (const char* p = accented; *p; ++p)
        wantAlphas.insert(static_cast<unsigned char>(*p));

    // Starts at 1 because a zero byte would end the C string; byte b therefore sits at index b - 1
    // in both converted strings.
    std::string all;
    for (int b = 1; b < 256; ++b)
        all += static_cast<char>(b);
    ZRString upper(all.c_str()), lower(all.c_str());
    upper.uppercase();
    lower.lowercase();

    for (int b = 0; b < 256; ++b) {
        const char c = static_cast<char>(b);
        const bool capital = b >= 'A' && b <= 'Z', small = b >= 'a' && b <= 'z';
        const bool alpha = wantAlphas.count(b) > 0;
        EXPECT_EQ(cfIsSpace(c), wantSpaces.count(b) > 0) << b;
        EXPECT_EQ(cfIsAlpha(c), alpha) << b;
        EXPECT_EQ(cfIsDigit(c), b >= '0' && b <= '9') << b;
        EXPECT_EQ(cfIsCSymbol(c), alpha || b == '_') << b;
        // Only A to Z change: 0xC0 counts as a letter above, yet comes back as 0xC0.
        EXPECT_EQ(static_cast<unsigned char>(cfToLower(c)), capital ? b + 0x20 : b) << b;
        if (b == 0)
            continue;
        EXPECT_EQ(static_cast<unsigned char>(static_cast<const char*>(upper)[b - 1]), small ? b - 0x20 : b) << b;
        EXPECT_EQ(static_cast<unsigned char>(static_cast<const char*>(lower)[b - 1]), capital ? b + 0x20 : b) << b;
    }
}

TEST(CharFunctions, CaseInsensitiveComparison)
{
    struct Case { const char* a; const char* b; int r; };
    const Case cases[] = {
        {"ABC", "abd", -1}, {"ab", "ABC", -1}, {"Hello", "hELLO", 0}, {"abc", "AB", 1},
        {"z", "\x90", -1},    // 0x7A - 0x90 wraps to -0x16
        {"\x01", "\x90", 1},   // 0x01 - 0x90 wraps to +0x71
        {"", "", 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(cfStricmp(c.a, c.b), c.r) << c.a << " " << c.b;
    EXPECT_EQ(cfStrnicmp(nullptr, nullptr, 3), 0);
    // A null pointer orders behind a text, and two null pointers are equal.
    EXPECT_EQ(cfStrnicmp(nullptr, "a", 3), 1);
    EXPECT_EQ(cfStrnicmp("a", nullptr, 3), -1);
    // The limit of 2 ends the walk before X and y, which differ.
    EXPECT_EQ(cfStrnicmp("abX", "ABy", 2), 0);
    // Equal texts end together: the walk stops at their common end.
    EXPECT_EQ(cfStrnicmp("ab", "AB", 100), 0);
}

TEST(ZxText, StrcatAndSPrintf)
{
    char buf[32] = "ab";
    EXPECT_EQ(zx_strcat(buf, "cd"), buf);
    EXPECT_STREQ(buf, "abcd");
    // The result counts the characters without the terminator: "12:x" gives 4.
    EXPECT_EQ(zxSPrintf(buf, "%d:%s", 12, "x"), 4);
    EXPECT_STREQ(buf, "12:x");
}
