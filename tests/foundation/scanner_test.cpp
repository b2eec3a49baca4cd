/*
 * Checks a scanner that splits text into tokens, one per call. Each call fills the token and
 * returns the start of the remaining text, or null once the last token is taken. The helper feeds
 * that pointer back in until it is null and records both results of every call.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/ZRScanner.h"
#include "foundation/ZRString.h"

namespace {

// Every token of text, the last one included, with what each call returned.
std::vector<std::string> scanAll(const char* text, char delimiter, std::vector<std::string>* rests)
{
    ZRScanner scanner;
    std::vector<std::string> tokens;
    ZRString token("junk");
    const char* p = text;
    // Null arrives together with the last token, so the token is stored before the loop condition
    // is tested.
    do {
        p = scanner.scanNextToken(p, token, delimiter);
        tokens.emplace_back(static_cast<const char*>(token));
        rests->emplace_back(p ? p : "<null>");
    } while (p != nullptr);
    return tokens;
}

} // namespace

TEST(ZRScannerTest, Tokens)
{
    struct Case { const char* text; std::vector<std::string> tokens; std::vector<std::string> rests; };
    // Spaces before a token are skipped, but a tab and trailing spaces stay. A backslash is
    // dropped before a quote or parenthesis, kept before other characters, and does not shield a
    // delimiter.
    const Case cases[] = {
        {"a, b ,c", {"a", "b ", "c"}, {"b ,c", "c", "<null>"}},
        {"\"x,y\",z", {"x,y", "z"}, {"z", "<null>"}},
        {"\"a\\\"b\"", {"a\"b"}, {"<null>"}},
        {"\"(\\)\"", {"()"}, {"<null>"}},
        {"a\\nb", {"a\\nb"}, {"<null>"}},
        {"a\\,b", {"a\\", "b"}, {"b", "<null>"}},
        {"", {""}, {"<null>"}},
        {"   ", {""}, {"<null>"}},
        {",x", {"", "x"}, {"x", "<null>"}},
        {"\tt ,u", {"\tt ", "u"}, {"u", "<null>"}},
        {"\"open,still", {"open,stil"}, {"<null>"}},      // an unclosed quote runs to the end
        {"\"ab\"cd,e", {"ab\"c", "e"}, {"e", "<null>"}},  // text after the closing quote
        {"\\(x\\)", {"(x)"}, {"<null>"}},
        {"\"", {""}, {"<null>"}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> rests;
        EXPECT_EQ(scanAll(c.text, ',', &rests), c.tokens) << c.text;
        EXPECT_EQ(rests, c.rests) << c.text;
    }
}

TEST(ZRScannerTest, NullTextAndOtherDelimiters)
{
    ZRScanner scanner;
    ZRString token("junk");
    EXPECT_EQ(scanner.scanNextToken(nullptr, token, ','), nullptr);
    EXPECT_STREQ(token, "");
    std::vector<std::string> rests;
    EXPECT_EQ(scanAll("k=v;w", ';', &rests), (std::vector<std::string>{"k=v", "w"}));
    rests.clear();
    // The double space yields no empty token, because the second one is skipped as leading space.
    EXPECT_EQ(scanAll("one two  three", ' ', &rests), (std::vector<std::string>{"one", "two", "three"}));
}
