// Byte container with a read and a write position: grows on writes, can wrap
// caller memory, serialises typed values little-endian, and converts to and
// from a 6-bit text coding of its own.
#pragma once

#include <cstdint>
#include <cstring>

class ZRString;

class ZRByteBuffer {
public:
    ZRByteBuffer();
    explicit ZRByteBuffer(unsigned long size);
    ZRByteBuffer(unsigned char* data, unsigned long size);
    ~ZRByteBuffer();

    ZRByteBuffer(const ZRByteBuffer&) = delete;
    ZRByteBuffer& operator=(const ZRByteBuffer&) = delete;

    void resize(unsigned long n);
    void resizeAndKeep(unsigned long n);
    void setBuffer(unsigned char* data, unsigned long size);
    unsigned char* releaseBuffer();

    unsigned char* getBuffer() const { return mData; }
    unsigned long getSize() const { return mSize; }
    unsigned long getRemaining() const { return mSize - mReadPos; }
    bool eos() const { return mReadPos >= mSize; }
    unsigned long getReadPosition() const { return mReadPos; }
    unsigned long getWritePosition() const { return mWritePos; }
    bool isExternal() const { return mExternal; }

    void rewind();
    void forward();
    void rewind(unsigned long n);
    void forward(unsigned long n);
    // For coders that read or fill the block in place: move only the read
    // or only the write position on by n bytes, at most to the end.
    void forwardRead(unsigned long n) { mReadPos = n < getRemaining() ? mReadPos + static_cast<uint32_t>(n) : mSize; }
    void forwardWrite(unsigned long n)
    {
        unsigned long room = mSize - mWritePos;
        mWritePos = n < room ? mWritePos + static_cast<uint32_t>(n) : mSize;
    }

    unsigned char peek(unsigned long offset) const;
    ZRByteBuffer& read(void* dest, unsigned long n)
    {
        if (dest == nullptr || mData == nullptr)
            return *this;
        unsigned long count = n < getRemaining() ? n : getRemaining();
        std::memcpy(dest, mData + mReadPos, count);
        mReadPos += static_cast<uint32_t>(count);
        return *this;
    }
    ZRByteBuffer& readAndAlloc(void*& dest, unsigned long n);
    ZRByteBuffer& write(const char* src, unsigned long n);
    ZRByteBuffer& write(void* src, unsigned long n)
    {
        // Inline when the bytes fit: the codecs write many short runs.
        if (src != nullptr && n != 0 && mWritePos <= mSize && n <= static_cast<unsigned long>(mSize) - mWritePos) {
            std::memmove(mData + mWritePos, src, n);
            mWritePos += static_cast<uint32_t>(n);
        } else {
            doWrite(src, n);
        }
        return *this;
    }

    ZRByteBuffer& operator<<(signed char value);
    // Inline: the codecs write one byte at a time.
    ZRByteBuffer& operator<<(unsigned char value)
    {
        if (mWritePos < mSize)
            mData[mWritePos++] = value;
        else
            doWrite(&value, 1);
        return *this;
    }
    ZRByteBuffer& operator<<(bool value);
    ZRByteBuffer& operator<<(short value);
    ZRByteBuffer& operator<<(unsigned short value);
    ZRByteBuffer& operator<<(long value);
    ZRByteBuffer& operator<<(unsigned long value);
    ZRByteBuffer& operator<<(const ZRString& value);
    ZRByteBuffer& operator<<(const ZRByteBuffer& value);

    ZRByteBuffer& operator>>(signed char& value);
    ZRByteBuffer& operator>>(unsigned char& value);
    ZRByteBuffer& operator>>(bool& value);
    ZRByteBuffer& operator>>(short& value);
    ZRByteBuffer& operator>>(unsigned short& value);
    ZRByteBuffer& operator>>(long& value);
    ZRByteBuffer& operator>>(unsigned long& value);
    ZRByteBuffer& operator>>(ZRString& value);
    ZRByteBuffer& operator>>(ZRByteBuffer& value);

    void uuEncode(ZRByteBuffer& source);
    void uuDecode(ZRByteBuffer& source);
    unsigned char getUUCode(unsigned char value) const;
    unsigned char getUUDecode(unsigned char character) const;

private:
    template <typename Coding> void uuConvert(ZRByteBuffer& source);
    void doWrite(void* src, unsigned long n);
    uint32_t readLittleEndian(unsigned count);
    void writeLittleEndian(uint32_t value, unsigned count);

    unsigned char* mData;
    uint32_t mSize;
    uint32_t mReadPos;
    uint32_t mWritePos;
    bool mExternal;
};

// Bytes that one audio sample of the given bit depth occupies; 0 for depths
// the device does not know.
int ZRAudio__bytesFromBits(int bits);
