/*
 * Cuts one token off a line in two passes: the first finds its end, minding quotes and escapes,
 * and the second copies it without them. The caller passes the returned pointer back in until it
 * gets null.
 */
#include "foundation/ZRScanner.h"

#include <cstring>

#include "foundation/ZRString.h"

namespace {

bool isEscapable(char c)
{
    return c == '"' || c == '\\' || c == '(' || c == ')';
}

} // namespace

ZRScanner::ZRScanner() = default;

ZRScanner::~ZRScanner() = default;

const char* ZRScanner::scanNextToken(const char* text, ZRString& token, char delimiter)
{
    token.setLength(0);
    if (text == nullptr)
        return nullptr;
    while (*text == ' ')
        ++text;

    long n = 0;
    bool inQuotes = false;
    while (text[n] != '\0') {
        char c = text[n];
        if (c == '"') {
            inQuotes = !inQuotes;
            ++n;
        } else if (c == '\\' && isEscapable(text[n + 1])) {
            // Skipping both characters keeps an escaped quote from toggling inQuotes. The
            // terminator is not escapable, so this cannot step past the end.
            n += 2;
        } else if (!inQuotes && c == delimiter) {
            break;
        } else {
            ++n;
        }
    }

    long begin = 0;
    long end = n;
    // A token that opens with a quote loses its first and last characters: for "a,b" in quotes n
    // is 5 and positions 1 to 3 are copied. A lone quote gives begin 1, end 0 and an empty token.
    if (n > 0 && text[0] == '"') {
        begin = 1;
        end = n - 1;
    }
    for (long i = begin; i < end; ++i) {
        if (text[i] == '\\' && i + 1 < end && isEscapable(text[i + 1]))
            ++i;
        token += text[i];
    }

    if (text[n] == '\0')
        return nullptr;
    // A delimiter at the very end leaves next on the terminator, so one more call yields an empty
    // token and null.
    const char* next = text + n + 1;
    while (*next == ' ')
        ++next;
    return next;
}
