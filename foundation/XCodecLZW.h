// LZW coder of its own stream format: codes of 9 to 12 bits packed most
// significant bit first, 256 literal codes, a 4096-code dictionary that both
// sides reset unmarked when it fills, and no header, clear or end code.
#pragma once

#include <cstdint>

class ZRByteBuffer;

// One node of the encoder's dictionary: a string of two bytes or more, as
// the code of the string before its last byte and that byte (the key,
// byte << 12 | prefix code), above the string's own code; no such string
// has a code below 256, so 0 marks a free node. Beside it the hash of its
// code, from which the nodes of its extensions are found.
struct XEncodeDictionaryValue {
    uint32_t keyAndCode = 0;
    uint32_t codeHash = 0;
};

// One entry of the decoder's dictionary: where the string of its code was
// written in the output, and its length. Every string is written before any
// later one names it, so it is copied from there.
struct XDecodeDictionaryValue {
    uint32_t start = 0;
    uint32_t length = 0;
};

class XCodecLZW {
public:
    XCodecLZW();
    virtual ~XCodecLZW();

    XCodecLZW(const XCodecLZW&) = delete;
    XCodecLZW& operator=(const XCodecLZW&) = delete;

    bool encode(ZRByteBuffer& input, ZRByteBuffer& output);
    void decode(ZRByteBuffer& input, ZRByteBuffer& output);

private:
    // Where a call stands in its input block: the coders read the bytes in
    // place, and the buffer's read position is brought up to date at the end.
    struct InputCursor {
        const unsigned char* at;
        const unsigned char* end;
        uint64_t bits;
        unsigned count;
    };
    // Where a call stands in its output block: bytes are stored in place, and
    // the buffer's write position is brought up to date when the block grows
    // and at the end. The block can be copied into 16 bytes at a time when
    // it is the buffer's own, as bytes behind the position are cleared after.
    struct OutputCursor {
        ZRByteBuffer* buffer;
        unsigned char* block;
        unsigned char* at;
        unsigned char* end;
        uint32_t bits;
        unsigned count;
        bool own;
    };

    bool initDictionary_1_Encode();
    bool initDictionary_1_Decode();
    void initDictionary_2_Encode();
    void initDictionary_2_Decode();

    void encodeStrings(InputCursor& input, OutputCursor& output, uint32_t* prefixCode);
    XEncodeDictionaryValue* findNode(uint32_t prefixCode, uint32_t prefixHash, unsigned int byte);
    void addNode(XEncodeDictionaryValue* node, uint32_t prefixCode, unsigned int byte);
    bool idDictionaryFull();
    unsigned int readInput(InputCursor& input);
    bool isEndInput(const InputCursor& input);
    void writeCodeLR(unsigned int code, OutputCursor& output);
    void completeEncodingLR(OutputCursor& output);

    unsigned int readCodeLR(InputCursor& input);
    bool hasCode(const InputCursor& input);
    bool writeString(unsigned int code, XDecodeDictionaryValue* written, OutputCursor& output);
    void addString(const XDecodeDictionaryValue& previous);
    void writeOutput(unsigned int byte, OutputCursor& output);
    void completeOutput(OutputCursor& output);

    static InputCursor openInput(ZRByteBuffer& input);
    static void closeInput(InputCursor cursor, ZRByteBuffer& input);
    static OutputCursor openOutput(ZRByteBuffer& output, unsigned long room);
    static bool growOutput(OutputCursor& output, unsigned long room);
    static OutputCursor grownOutput(OutputCursor output, unsigned long room);
    static void commitOutput(OutputCursor output);
    static void copyBytes(const unsigned char* from, uint32_t n, OutputCursor& output);

    uint32_t mEncNextCode;
    uint32_t mEncOutBits;
    uint8_t mEncOutBitCount;
    uint32_t mEncInBits;
    uint8_t mEncInBitCount;
    uint8_t mEncInitialWidth;
    uint8_t mEncCodeWidth;
    uint32_t mEncLiteralCount;
    uint32_t mEncHighestLiteral;
    // The nodes, found by hashing their keys.
    XEncodeDictionaryValue* mEncDictionary;

    uint32_t mDecNextCode;
    uint32_t mDecOutBits;
    uint32_t mDecInBits;
    uint8_t mDecOutBitCount;
    uint8_t mDecInBitCount;
    uint8_t mDecInitialWidth;
    uint8_t mDecCodeWidth;
    uint32_t mDecLiteralCount;
    uint32_t mDecHighestLiteral;
    // The entries by code.
    XDecodeDictionaryValue* mDecDictionary;

    // Where the string written last begins in the output.
    uint32_t mDecLastStart;
};
