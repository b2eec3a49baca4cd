/*
 * Manages the string's own buffer, with the length cached beside it. Constructors start from
 * allocate, replacement goes through assignRange, and growth that keeps the text goes through
 * setSize. The methods that change text put the terminator and mLength right again; after a direct
 * write to the buffer countLength must do so. Capacities count bytes including the terminator.
 */
#include "foundation/ZRString.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "foundation/ZRCharFunctions.h"

namespace {

// Room left behind the terminator by every fresh allocation, so that short
// appends do not reallocate.
constexpr long kSpare = 32;
// 33 bytes: the spare room and the terminator. Added to a text's length, it gives the size of a
// fresh buffer.
constexpr long kEmptyCapacity = kSpare + 1;

// The capacity is a 32-bit field: a request beyond it is a failed allocation.
int32_t checkedCapacity(long capacity)
{
    if (capacity < 0 || capacity > INT32_MAX)
        throw std::bad_alloc();
    return static_cast<int32_t>(capacity);
}

// chars + extra, failing like an allocation when it leaves the 32-bit range.
long plus(long chars, long extra)
{
    // The limit is lowered by extra instead of adding first, so the test itself cannot overflow.
    if (chars > INT32_MAX - extra)
        throw std::bad_alloc();
    return chars + extra;
}

} // namespace

// Does not free the previous buffer: a caller that has one keeps the pointer and deletes it
// afterwards. The new bytes are all zero, so the text is terminated from the start.
void ZRString::allocate(long capacity)
{
    mCapacity = checkedCapacity(capacity);
    mBuffer = new char[static_cast<size_t>(mCapacity)]();
    mLength = 0;
}

ZRString::ZRString()
{
    allocate(kEmptyCapacity);
}

ZRString::ZRString(const char* text)
{
    if (text == nullptr) {
        allocate(kEmptyCapacity);
        return;
    }
    long n = static_cast<long>(std::strlen(text));
    allocate(plus(n, kEmptyCapacity));
    std::memcpy(mBuffer, text, static_cast<size_t>(n));
    mLength = static_cast<int32_t>(n);
}

ZRString::ZRString(const ZRString& other) : ZRObject()
{
    allocate(other.mLength + kEmptyCapacity);
    std::memcpy(mBuffer, other.mBuffer, static_cast<size_t>(other.mLength));
    mLength = other.mLength;
}

ZRString::ZRString(char fill, long count)
{
    if (count <= 0) {
        allocate(kEmptyCapacity);
        return;
    }
    allocate(plus(count, kEmptyCapacity));
    std::memset(mBuffer, fill, static_cast<size_t>(count));
    // A zero fill makes an empty text whatever the count, so the length is counted, not taken from
    // count.
    countLength();
}

ZRString::~ZRString()
{
    delete[] mBuffer;
}

// Goes back to a 33-byte buffer, whereas setLength(0) keeps the present one.
void ZRString::clear()
{
    char* old = mBuffer;
    allocate(kEmptyCapacity);
    delete[] old;
}

void ZRString::countLength()
{
    // Stopping one byte before the end leaves a place for the terminator even if the buffer holds
    // no zero byte.
    mLength = static_cast<int32_t>(strnlen(mBuffer, static_cast<size_t>(mCapacity) - 1));
    mBuffer[mLength] = '\0';
}

ZRString& ZRString::setSize(long n)
{
    if (n < 0)
        n = 0;
    // n is a size in bytes, terminator included, and the buffer never shrinks here. When it does
    // grow, pointers into the old buffer become invalid.
    if (mCapacity >= n)
        return *this;
    int32_t capacity = checkedCapacity(plus(n, 1));
    char* fresh = new char[static_cast<size_t>(capacity)]();
    // Up to the first zero byte, not the counted length: the buffer may have
    // been written directly since the last count.
    std::memcpy(fresh, mBuffer, strnlen(mBuffer, static_cast<size_t>(mCapacity)));
    delete[] mBuffer;
    mBuffer = fresh;
    mCapacity = capacity;
    countLength();
    return *this;
}

ZRString& ZRString::setLength(long n)
{
    if (n < 0)
        n = 0;
    // Cutting only moves the terminator; the capacity stays.
    if (n <= mLength) {
        mBuffer[n] = '\0';
        mLength = static_cast<int32_t>(n);
        return *this;
    }
    setSize(plus(n, 1));
    // The added part is filled with spaces: "ab" set to length 5 gets three of them at positions 2
    // to 4 and the terminator at 5.
    std::memset(mBuffer + mLength, ' ', static_cast<size_t>(n - mLength));
    mBuffer[n] = '\0';
    mLength = static_cast<int32_t>(n);
    return *this;
}

// Copies n bytes of text, which may lie inside this string's own buffer: the
// old buffer goes only after the copy.
void ZRString::assignRange(const char* text, long n)
{
    if (n + 1 <= mCapacity) {
        // trimLeft passes a part of this same buffer, so the ranges may overlap and memcpy would
        // not do.
        std::memmove(mBuffer, text, static_cast<size_t>(n));
    } else {
        char* old = mBuffer;
        allocate(plus(n, kEmptyCapacity));
        std::memcpy(mBuffer, text, static_cast<size_t>(n));
        delete[] old;
    }
    mBuffer[n] = '\0';
    mLength = static_cast<int32_t>(n);
}

void ZRString::assign(const char* text)
{
    if (text == nullptr)
        text = "";
    assignRange(text, static_cast<long>(std::strlen(text)));
}

void ZRString::assign(const ZRString& other)
{
    assignRange(other.mBuffer, other.mLength);
}

ZRString& ZRString::operator+=(char c)
{
    // The buffer never has fewer than 33 bytes, so doubling the length always asks for more than
    // there is: 32 characters in 33 bytes ask for 64 and get 65. Doubling keeps repeated appends
    // cheap.
    if (mCapacity <= mLength + 1)
        setSize(2L * mLength);
    mBuffer[mLength] = c;
    ++mLength;
    mBuffer[mLength] = '\0';
    return *this;
}

ZRString& ZRString::operator+=(const char* text)
{
    if (text == nullptr)
        return *this;
    long n = static_cast<long>(std::strlen(text));
    // The text may be this string's own: keep its place across the growth.
    auto at = reinterpret_cast<uintptr_t>(text);
    // Compared as integers, since ordering pointers into unrelated arrays has no specified result.
    auto base = reinterpret_cast<uintptr_t>(mBuffer);
    bool own = at >= base && at < base + static_cast<uintptr_t>(mCapacity);
    long offset = own ? text - mBuffer : 0;
    if (mLength + n >= mCapacity)
        setSize(plus(mLength + n, 2));
    if (own)
        text = mBuffer + offset;
    // n was measured beforehand, because appending a string to itself overwrites the zero byte
    // that ended the source: "ab" becomes "abab".
    std::memmove(mBuffer + mLength, text, static_cast<size_t>(n));
    mBuffer[mLength + n] = '\0';
    countLength();
    return *this;
}

ZRString& ZRString::trimLeft()
{
    long skip = 0;
    // cfIsSpace also accepts upper bytes such as 0x85 and 0xA0, so trimming removes these too.
    while (skip < mLength && cfIsSpace(mBuffer[skip]))
        ++skip;
    if (skip > 0)
        assignRange(mBuffer + skip, mLength - skip);
    return *this;
}

ZRString& ZRString::trimRight()
{
    long n = mLength;
    while (n > 0 && cfIsSpace(mBuffer[n - 1]))
        --n;
    return setLength(n);
}

ZRString& ZRString::trim()
{
    trimLeft();
    return trimRight();
}

int ZRString::compare(const ZRObject& other) const
{
    auto* text = dynamic_cast<const ZRString*>(&other);
    // An object that is not a string compares as equal.
    if (text == nullptr || mBuffer == nullptr || text->mBuffer == nullptr)
        return 0;
    int r = std::strcmp(mBuffer, text->mBuffer);
    // strcmp promises only a sign; this reduces it to the exact -1, 0 or 1 that ZRObject::compare
    // requires.
    return (r > 0) - (r < 0);
}

int ZRString::strcmp(const char* text) const
{
    return std::strcmp(mBuffer, text == nullptr ? "" : text);
}

// The output is formatted outside the buffer and copied in last, so an argument may point to this
// string's own text.
ZRString& ZRString::printf(const char* format, ...)
{
    if (format == nullptr)
        return setLength(0);
    char scratch[2048];
    va_list args;
    va_start(args, format);
    va_list again;
    // The first vsnprintf uses up args; a second run needs its own copy.
    va_copy(again, args);
    int n = std::vsnprintf(scratch, sizeof scratch, format, args);
    va_end(args);
    if (n < 0) {
        va_end(again);
        setLength(0);
        return *this;
    }
    // Longer output is formatted whole rather than cut.
    std::vector<char> large;
    const char* text = scratch;
    // n leaves out the terminator: 2047 characters still fit the scratch buffer, 2048 need the
    // larger one of 2049 bytes.
    if (static_cast<size_t>(n) >= sizeof scratch) {
        large.resize(static_cast<size_t>(n) + 1);
        std::vsnprintf(large.data(), large.size(), format, again);
        text = large.data();
    }
    va_end(again);
    setLength(0);
    *this += text;
    return *this;
}

void ZRString::toStr255(Str255& out) const
{
    std::memset(out, 0, sizeof(Str255));
    // The count is a single byte, so text beyond 255 characters is dropped.
    long n = mLength < 255 ? mLength : 255;
    out[0] = static_cast<unsigned char>(n);
    std::memcpy(out + 1, mBuffer, static_cast<size_t>(n));
}

void ZRString::asString(const Str255& in)
{
    const char* chars = reinterpret_cast<const char*>(in + 1);
    // The count byte bounds the scan, as a Pascal string need not end in zero; a zero byte before
    // that ends the text early.
    assignRange(chars, static_cast<long>(strnlen(chars, in[0])));
}
