// Heap-allocated, zero-terminated 8-bit string: the text type of the whole
// system. Bytes are not interpreted as any encoding.
#pragma once

#include <cstdint>

#include "foundation/ZRObject.h"

// The platform's Pascal string: byte 0 is the count, the characters follow.
typedef unsigned char Str255[256];

// Between calls mBuffer is owned and not null, and mLength is below mCapacity. Methods that grow
// or replace the text may move the buffer.
class ZRString : public ZRObject {
public:
    ZRString();
    ZRString(const char* text);
    // The copy gets its own buffer and a reference count of 0, not the source's count.
    ZRString(const ZRString& other);
    ZRString(char fill, long count);
    ~ZRString() override;

    int compare(const ZRObject& other) const override;

    void clear();
    long getLength() const { return mLength; }
    // The pointer is borrowed: it holds only until a call that reallocates or the string's end.
    operator char const*() const { return mBuffer; }
    // Takes the length anew from the first zero byte, for use after the buffer was written
    // directly.
    void countLength();
    ZRString& setSize(long n);
    ZRString& setLength(long n);
    long getCapacity() const { return mCapacity; }

    void assign(const char* text);
    void assign(const ZRString& other);
    ZRString& operator+=(char c);
    ZRString& operator+=(const char* text);

    ZRString& trimLeft();
    ZRString& trimRight();
    ZRString& trim();

    int strcmp(const char* text) const;
    // The hidden this counts as argument 1, so the format is number 2 and the values start at 3.
    ZRString& printf(const char* format, ...) __attribute__((format(printf, 2, 3)));

    void toStr255(Str255& out) const;
    void asString(const Str255& in);

    // Text operations.
    void substring(ZRString& dest, long start, long count) const;
    void left(ZRString& dest, long count) const;
    void right(ZRString& dest, long count) const;
    char* copyString() const;
    char* copyString(char* dest, long max) const;

    long match(const char* needle) const;
    bool getToken(const ZRString& delimiters, ZRString& token);
    ZRString& replace(const char* needle, const char* replacement);

    ZRString& toString(long value);
    ZRString& toString(short value);
    double asNumeric() const;
    int scanInt() const;

    ZRString& uppercase();
    ZRString& lowercase();
    int stricmp(const char* text) const;
    void toHexString(ZRString& dest) const;

    // Text is replaced through assign, which leaves the reference count alone.
    ZRString& operator=(const ZRString&) = delete;

private:
    void allocate(long capacity);
    void assignRange(const char* text, long n);

    char* mBuffer;
    // Bytes allocated, with the terminator's place included.
    int32_t mCapacity;
    // Characters before the terminator, cached so that getLength need not scan.
    int32_t mLength;
};
