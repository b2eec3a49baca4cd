/*
 * Checks the text operations of the string class: cutting, copying, searching, tokens, replacing,
 * number parsing, letter case and hex. Most tests run a table of inputs and expected texts, with
 * the target preset to "junk" where a call fills another string, so that leftovers would show.
 * Where a call takes a target or pointer arguments, some cases pass the string itself, so the
 * input must be used up before it is overwritten.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "foundation/ZRString.h"

namespace {

std::string text(const ZRString& s) { return std::string(static_cast<const char*>(s)); }

} // namespace

TEST(ZRStringText, Substrings)
{
    struct Case { const char* in; char op; long a; long b; const char* out; };
    // The column b is the count for 's' and is ignored for 'l' and 'r'. Counts past the end are
    // cut to what is there, so 4, 10 gives "ef".
    const Case cases[] = {
        {"abcdef", 's', 1, 3, "bcd"},
        {"abcdef", 's', 4, 10, "ef"},
        {"abc", 's', 3, 1, ""},
        {"abc", 's', 4, 1, ""},
        {"abc", 's', 0, 0, ""},
        {"abc", 's', -1, 2, ""},   // a negative start gives nothing
        {"abc", 'l', 2, 0, "ab"},
        {"abc", 'l', 0, 0, ""},
        {"abc", 'r', 10, 0, "abc"},
        {"abc", 'r', 2, 0, "bc"},
        {"abc", 'r', 0, 0, ""},
        {"abc", 'r', -2, 0, ""},
    };
    for (const auto& c : cases) {
        ZRString s(c.in), dest("junk");
        if (c.op == 's')
            s.substring(dest, c.a, c.b);
        else if (c.op == 'l')
            s.left(dest, c.a);
        else
            s.right(dest, c.a);
        EXPECT_EQ(text(dest), c.out) << c.op << " " << c.in << " " << c.a << " " << c.b;
    }
    ZRString self("abcdef");
    // Source and target are the same string.
    self.substring(self, 2, 2);
    EXPECT_EQ(text(self), "cd");
}

TEST(ZRStringText, CopyString)
{
    ZRString s("abcd");
    // The caller owns the returned array and must free it with delete[], which this pointer type
    // does.
    std::unique_ptr<char[]> whole(s.copyString());
    EXPECT_STREQ(whole.get(), "abcd");

    struct Case { long max; const char* out; size_t written; };
    // The limit leaves out the terminating zero, so a limit of 2 writes 3 bytes. -1 means the
    // whole text, while a limit of 0 still writes the zero.
    const Case cases[] = {{2, "ab", 3}, {-1, "abcd", 5}, {4, "abcd", 5}, {0, "", 1}};
    for (const auto& c : cases) {
        char dest[8];
        std::memset(dest, '#', sizeof dest);
        EXPECT_EQ(s.copyString(dest, c.max), dest);
        EXPECT_STREQ(dest, c.out);
        EXPECT_EQ(dest[c.written], '#') << c.max;  // nothing written beyond
    }
    char untouched[4] = {'#', '#', '#', '#'};
    // Below -1 the call refuses: it returns null and leaves the target alone.
    EXPECT_EQ(s.copyString(untouched, -2), nullptr);
    EXPECT_EQ(untouched[0], '#');
    EXPECT_EQ(s.copyString(nullptr, 3), nullptr);
}

TEST(ZRStringText, Match)
{
    ZRString s("abcabc");
    // An empty needle matches at index 0, while null counts as not found.
    EXPECT_EQ(s.match(""), 0);
    EXPECT_EQ(s.match("zz"), -1);
    EXPECT_EQ(s.match("ca"), 2);
    EXPECT_EQ(s.match(nullptr), -1);
}

TEST(ZRStringText, GetToken)
{
    struct Case { const char* in; const char* delims; bool ok; const char* token; const char* rest; };
    // Leading delimiters are skipped, but only one is consumed after the token, so "a,,b" leaves
    // ",b". Each character of delims is a delimiter by itself. If no token is found, the token is
    // emptied and the string stays as it was.
    const Case cases[] = {
        {"a,b,c", ",", true, "a", "b,c"},
        {"a,,b", ",", true, "a", ",b"},
        {",,x", ",", true, "x", ""},
        {",,,", ",", false, "", ",,,"},
        {"", ",", false, "", ""},
        {"word", ",", true, "word", ""},
        {" a;b c", " ;", true, "a", "b c"},
        {"abc", "", true, "abc", ""},
    };
    for (const auto& c : cases) {
        ZRString s(c.in), token("junk");
        EXPECT_EQ(s.getToken(ZRString(c.delims), token), c.ok) << c.in;
        EXPECT_EQ(text(token), c.token) << c.in;
        EXPECT_EQ(text(s), c.rest) << c.in;
    }
    ZRString self("x,y");
    EXPECT_TRUE(self.getToken(ZRString(","), self));
    ZRString delims(",y");
    ZRString s2("a,y");
    // The token overwrites the delimiters, so they must not be needed once it is stored.
    EXPECT_TRUE(s2.getToken(delims, delims));
    EXPECT_EQ(text(delims), "a");
}

TEST(ZRStringText, Replace)
{
    struct Case { const char* in; const char* needle; const char* with; const char* out; };
    // The search goes on behind the inserted text, so replacing "a" by "aa" ends, and matches do
    // not overlap: "aaaa" holds "aa" twice.
    const Case cases[] = {
        {"aaaa", "aa", "b", "bb"},
        {"aa", "a", "aa", "aaaa"},
        {"axbx", "x", "", "ab"},
        {"abc", "", "z", "abc"},
        {"", "a", "z", ""},
        {"hello world", "o", "0", "hell0 w0rld"},
        {"abab", "ab", "abab", "abababab"},
        {"nothing", "q", "z", "nothing"},
    };
    for (const auto& c : cases) {
        ZRString s(c.in);
        s.replace(c.needle, c.with);
        EXPECT_EQ(text(s), c.out) << c.in << " " << c.needle << " " << c.with;
    }
    // Needle and replacement taken from the string itself.
    ZRString own(std::string(40, 'a').c_str());
    // All 40 characters match and each becomes 40, hence 1600. Both arguments point into the text
    // being rebuilt.
    own.replace(static_cast<const char*>(own) + 39, static_cast<const char*>(own));
    EXPECT_EQ(own.getLength(), 1600);  // needle "a", replacement the whole text
    ZRString grow("ab");
    grow.replace(static_cast<const char*>(grow) + 1, static_cast<const char*>(grow));
    EXPECT_EQ(text(grow), "aab");
}

TEST(ZRStringText, Numbers)
{
    ZRString s;
    // The cast picks the overload for short; the L suffix below picks the one for long.
    EXPECT_EQ(text(s.toString(static_cast<short>(-5))), "-5");
    EXPECT_EQ(text(s.toString(2147483647L)), "2147483647");

    struct Num { const char* in; double value; };
    // M stands for a factor of a million and T for a thousand. Commas, spaces and other letters
    // are skipped, so "1,5" is 15, and a second unit has no effect.
    const Num nums[] = {
        {"2.5M", 2500000.0}, {"12 T", 12000.0}, {"1,5", 15.0}, {"-3 dB", -3.0},
        {"1e3", 1000.0}, {"+5", 5.0}, {"abc", 0.0}, {"1MM", 1000000.0}, {"", 0.0},
    };
    for (const auto& n : nums)
        EXPECT_DOUBLE_EQ(ZRString(n.in).asNumeric(), n.value) << n.in;
    // Every byte between '2' and '1': copied, expanded as a unit, or skipped.
    for (int c = 1; c < 256; ++c) {
        // A unit is expanded to exponent text before parsing, so "2M1" is read as 2e61 and "2T1"
        // as 2e31. A minus sign is copied and ends the number, which leaves 2.
        const std::string in = std::string("2") + static_cast<char>(c) + "1";
        double want = 21.0;  // skipped
        if (c >= '0' && c <= '9')
            want = 201.0 + 10.0 * (c - '0');
        else if (c == '.')
            want = 2.1;
        else if (c == '-')
            want = 2.0;
        else if (c == 'E' || c == 'e')
            want = 20.0;
        else if (c == 'M' || c == 'm')
            want = 2e61;
        else if (c == 'T' || c == 't')
            want = 2e31;
        EXPECT_DOUBLE_EQ(ZRString(in.c_str()).asNumeric(), want) << c;
    }
    // Only the first 256 characters are looked at.
    EXPECT_DOUBLE_EQ(ZRString((std::string(256, ' ') + "7").c_str()).asNumeric(), 0.0);
    // After 255 spaces the 7 is the 256th character and still counts; one more space pushes it out
    // of reach.
    EXPECT_DOUBLE_EQ(ZRString((std::string(255, ' ') + "7").c_str()).asNumeric(), 7.0);
    // Collecting stops when the collected text is full.
    EXPECT_DOUBLE_EQ(ZRString((std::string("3") + std::string(250, 'm')).c_str()).asNumeric(), 3e6);

    struct Int { const char* in; int value; };
    // White space may come before the sign but not after it, so "- 3" gives 0. Values out of range
    // stop at the limits of int.
    const Int ints[] = {
        {"  -42abc", -42}, {"abc", 0}, {"+7", 7}, {"\t\n 12", 12}, {"-", 0},
        {"99999999999", 2147483647}, {"-99999999999", -2147483647 - 1}, {"- 3", 0},
    };
    for (const auto& i : ints)
        EXPECT_EQ(ZRString(i.in).scanInt(), i.value) << i.in;
}

TEST(ZRStringText, CaseAndHex)
{
    ZRString s("aBz\xE9_1");
    // The call changes the string itself, so lowercase then works on the uppercase text. Only
    // ASCII letters change; the byte 0xE9 stays.
    EXPECT_EQ(text(s.uppercase()), "ABZ\xE9_1");
    EXPECT_EQ(text(s.lowercase()), "abz\xE9_1");
    EXPECT_EQ(ZRString("Hello").stricmp("hELLO"), 0);

    struct Hex { const char* in; const char* out; };
    // Every byte gives two digits, with a leading zero for 0x01, and 0xE9 must be taken as
    // unsigned to stay at two.
    const Hex hexes[] = {{"AB", "4142"}, {"\xE9", "E9"}, {"", ""}, {"\x01\x7F", "017F"}};
    for (const auto& h : hexes) {
        ZRString dest("junk");
        ZRString(h.in).toHexString(dest);
        EXPECT_EQ(text(dest), h.out);
    }
    ZRString self("AB");
    // The result is twice as long as the source it overwrites, so writing it in place would
    // destroy bytes not yet read.
    self.toHexString(self);
    EXPECT_EQ(text(self), "4142");
}
