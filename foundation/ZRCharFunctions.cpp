/*
 * Sorts single bytes into classes by fixed value ranges, with no locale involved, and compares
 * texts without regard to ASCII case. cfStricmp measures both texts and lets cfStrnicmp compare
 * the common part, which folds each byte through cfToLower.
 */
#include "foundation/ZRCharFunctions.h"

#include <cstring>

namespace {

// Plain char may be signed; without this, bytes from 0x80 up would be negative and miss the range
// tests.
inline unsigned char byteOf(char c) { return static_cast<unsigned char>(c); }

} // namespace

bool cfIsSpace(char c)
{
    unsigned char b = byteOf(c);
    // 0x80, 0x86, 0x91 and 0x92 are left out of the upper ranges.
    return (b >= 0x09 && b <= 0x0D) || b == 0x20 || (b >= 0x81 && b <= 0x85) ||
           (b >= 0x87 && b <= 0x90) || (b >= 0x93 && b <= 0xA0);
}

bool cfIsDigit(char c)
{
    return c >= '0' && c <= '9';
}

bool cfIsAlpha(char c)
{
    unsigned char b = byteOf(c);
    if ((b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z'))
        return true;
    // The accented Latin-1 letters, capitals and small forms alike (the small
    // forms are the capitals' values plus 0x20, and 0xDF stands alone).
    unsigned char base = b >= 0xE0 ? static_cast<unsigned char>(b - 0x20) : b;
    if (b == 0xDF)
        return true;
    // 0xE9 is tested as 0xC9 and counts as a letter. 0xFF becomes 0xDF, which lies in no range, so
    // 0xDF itself has to be tested on b.
    return (base >= 0xC0 && base <= 0xC2) || base == 0xC4 || (base >= 0xC7 && base <= 0xCE) ||
           (base >= 0xD2 && base <= 0xD4) || base == 0xD6 || (base >= 0xD9 && base <= 0xDC);
}

bool cfIsCSymbol(char c)
{
    return cfIsAlpha(c) || c == '_';
}

char cfToLower(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 0x20) : c;
}

int cfStrnicmp(const char* a, const char* b, unsigned long n)
{
    // A null text sorts after any other and equals another null. These tests come before the loop,
    // so cfStricmp can pass length 0 for them.
    if (a == nullptr)
        return b == nullptr ? 0 : 1;
    if (b == nullptr)
        return -1;
    for (unsigned long i = 0; i < n; ++i) {
        auto diff = static_cast<signed char>(
            static_cast<unsigned char>(byteOf(cfToLower(a[i])) - byteOf(cfToLower(b[i]))));
        if (diff > 0)
            return 1;
        if (diff < 0)
            return -1;
        // Both texts end here: reading on would leave them.
        if (a[i] == '\0')
            return 0;
    }
    return 0;
}

int cfStricmp(const char* a, const char* b)
{
    if (a == nullptr || b == nullptr)
        return cfStrnicmp(a, b, 0);
    unsigned long la = std::strlen(a);
    unsigned long lb = std::strlen(b);
    int r = cfStrnicmp(a, b, la < lb ? la : lb);
    if (r != 0)
        return r;
    // With equal common parts the shorter text comes first: "ab" against "ABC" matches over 2
    // bytes and gives -1.
    if (la < lb)
        return -1;
    return la > lb ? 1 : 0;
}
