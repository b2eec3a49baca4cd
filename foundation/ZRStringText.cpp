// The string's text operations: substrings, searching, tokens, replacement,
// numbers, case and the hexadecimal form.
#include <cstdlib>
#include <cstring>
#include <string>

#include "foundation/ZRCharFunctions.h"
#include "foundation/ZRString.h"

void ZRString::substring(ZRString& dest, long start, long count) const
{
    if (start < 0 || start > mLength || count <= 0) {
        dest.setLength(0);
        return;
    }
    long available = mLength - start;
    dest.assignRange(mBuffer + start, count < available ? count : available);
}

void ZRString::left(ZRString& dest, long count) const
{
    substring(dest, 0, count);
}

void ZRString::right(ZRString& dest, long count) const
{
    if (count >= mLength)
        dest.assign(*this);
    else
        substring(dest, mLength - count, count);
}

char* ZRString::copyString() const
{
    char* copy = new char[static_cast<size_t>(mLength) + 1];
    std::memcpy(copy, mBuffer, static_cast<size_t>(mLength) + 1);
    return copy;
}

char* ZRString::copyString(char* dest, long max) const
{
    if (dest == nullptr || max < -1)
        return nullptr;
    if (max == -1 || mLength <= max) {
        std::memcpy(dest, mBuffer, static_cast<size_t>(mLength) + 1);
    } else {
        std::memcpy(dest, mBuffer, static_cast<size_t>(max));
        dest[max] = '\0';
    }
    return dest;
}

long ZRString::match(const char* needle) const
{
    if (needle == nullptr)
        return -1;
    const char* found = std::strstr(mBuffer, needle);
    return found == nullptr ? -1 : found - mBuffer;
}

bool ZRString::getToken(const ZRString& delimiters, ZRString& token)
{
    // Private copies: token or delimiters may be this very string.
    const std::string text(mBuffer, static_cast<size_t>(mLength));
    const std::string delims(delimiters.mBuffer, static_cast<size_t>(delimiters.mLength));
    size_t start = text.find_first_not_of(delims);
    if (start == std::string::npos) {
        token.setLength(0);
        return false;
    }
    size_t end = text.find_first_of(delims, start);
    if (end == std::string::npos)
        end = text.size();
    token.assignRange(text.data() + start, static_cast<long>(end - start));
    if (end >= text.size())
        setLength(0);
    else
        assignRange(text.data() + end + 1, static_cast<long>(text.size() - end - 1));
    return true;
}

ZRString& ZRString::replace(const char* needle, const char* replacement)
{
    if (needle == nullptr || replacement == nullptr)
        return *this;
    // Copies first: either argument may point into this string.
    const std::string find(needle);
    const std::string with(replacement);
    if (find.empty() || mLength == 0)
        return *this;
    // Searching on behind each inserted replacement is searching the
    // original text behind each occurrence, so one pass over a copy builds
    // the same result without copying the whole text per occurrence.
    const std::string original(mBuffer, static_cast<size_t>(mLength));
    std::string result;
    size_t from = 0;
    for (size_t p = original.find(find); p != std::string::npos; p = original.find(find, from)) {
        result.append(original, from, p - from);
        result += with;
        from = p + find.size();
    }
    if (from == 0)
        return *this;
    result.append(original, from, std::string::npos);
    assignRange(result.data(), static_cast<long>(result.size()));
    return *this;
}

ZRString& ZRString::toString(long value)
{
    return printf("%ld", value);
}

ZRString& ZRString::toString(short value)
{
    return printf("%d", value);
}

double ZRString::asNumeric() const
{
    // Unit letters expand to exponents; the collected text holds 255
    // characters, and collecting stops once it is full.
    constexpr size_t kRoom = 255;
    char collected[kRoom + 1];
    size_t n = 0;
    auto put = [&](char c) {
        if (n < kRoom)
            collected[n++] = c;
    };
    for (long i = 0; i < mLength && i <= 255; ++i) {
        char c = mBuffer[i];
        if (c == '-' || c == '.' || cfIsDigit(c) || c == 'E' || c == 'e') {
            put(c);
        } else if (c == 'M' || c == 'm') {
            put('E');
            put('6');
        } else if (c == 'T' || c == 't') {
            put('E');
            put('3');
        }
    }
    collected[n] = '\0';
    return std::strtod(collected, nullptr);
}

int ZRString::scanInt() const
{
    // What "%d" reads, with out-of-range values held at the int limits
    // instead of the conversion's undefined result.
    const char* p = mBuffer;
    while (*p == ' ' || (*p >= '\t' && *p <= '\r'))
        ++p;
    bool negative = *p == '-';
    if (*p == '-' || *p == '+')
        ++p;
    if (!cfIsDigit(*p))
        return 0;
    long long value = 0;
    constexpr long long kLimit = 1LL + INT32_MAX;
    for (; cfIsDigit(*p); ++p) {
        if (value <= kLimit)
            value = value * 10 + (*p - '0');
    }
    if (negative)
        value = -value;
    if (value > INT32_MAX)
        return INT32_MAX;
    if (value < INT32_MIN)
        return INT32_MIN;
    return static_cast<int>(value);
}

ZRString& ZRString::uppercase()
{
    for (long i = 0; i < mLength; ++i) {
        if (mBuffer[i] >= 'a' && mBuffer[i] <= 'z')
            mBuffer[i] = static_cast<char>(mBuffer[i] - 0x20);
    }
    return *this;
}

ZRString& ZRString::lowercase()
{
    for (long i = 0; i < mLength; ++i)
        mBuffer[i] = cfToLower(mBuffer[i]);
    return *this;
}

int ZRString::stricmp(const char* text) const
{
    return cfStricmp(mBuffer, text);
}

void ZRString::toHexString(ZRString& dest) const
{
    static const char kDigits[] = "0123456789ABCDEF";
    // dest may be this string: work from a copy of the source bytes.
    const std::string source(mBuffer, static_cast<size_t>(mLength));
    dest.setLength(2L * static_cast<long>(source.size()));
    for (size_t i = 0; i < source.size(); ++i) {
        auto b = static_cast<unsigned char>(source[i]);
        dest.mBuffer[2 * i] = kDigits[b >> 4];
        dest.mBuffer[2 * i + 1] = kDigits[b & 0x0F];
    }
}
