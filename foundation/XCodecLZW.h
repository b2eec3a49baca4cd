// LZW coder of its own stream format: codes of 9 to 12 bits packed most
// significant bit first, 256 literal codes, a 4096-code dictionary that both
// sides reset unmarked when it fills, and no header, clear or end code.
#pragma once

#include <cstdint>

class ZRByteBuffer;

// One node of the encoder's dictionary: a string of three bytes or more, as
// its last byte, the tag of the string before it (the key) and its own tag,
// byte << 24 | prefix tag << 12 | tag. A tag stands for a code, one to one;
// no such string has a code below 256, so 0 marks a free node.
struct XEncodeDictionaryValue {
    uint32_t keyAndTag = 0;
};

// One entry of the decoder's dictionary: where the string of its code was
// last written in the output, and its length (0 for a single byte not
// written yet). Every string is written before any later one names it, so
// it is copied from there.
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
    // and at the end. The block can be written several bytes at a time past
    // the position when it is the buffer's own, as the bytes behind the
    // position end up zero.
    struct OutputCursor {
        ZRByteBuffer* buffer;
        unsigned char* block;
        unsigned char* at;
        unsigned char* end;
        uint64_t bits;
        unsigned count;
        bool own;
    };

    // The encoder's dictionary while a call walks its input: the codec's
    // fields where the compiler can keep them in registers, written back
    // at the end. The code width follows from the next code.
    struct EncoderDictionary {
        XEncodeDictionaryValue* nodes;
        uint32_t* pairs;
        uint32_t generation;
        uint32_t nextCode;
    };

    // The decoder's dictionary while a call reads its codes, kept as the
    // encoder's is; and where the string written last begins.
    struct DecoderDictionary {
        XDecodeDictionaryValue* entries;
        uint32_t nextCode;
        unsigned codeWidth;
        uint32_t lastStart;
    };

    bool initDictionary_1_Encode();
    bool initDictionary_1_Decode();
    static void initDictionary_2_Encode(EncoderDictionary& dictionary);
    static unsigned codeWidthOf(const EncoderDictionary& dictionary);
    static void initDictionary_2_Decode(DecoderDictionary& dictionary);

    void encodeStrings(InputCursor& input, OutputCursor& output, uint32_t* prefixCode);
    template <bool inRoom>
    static uint32_t encodeBlock(InputCursor& input, uint32_t prefixCode, uint32_t& childBase,
                                EncoderDictionary& dictionary, OutputCursor& output);
    template <bool inRoom>
    static void writeCode(unsigned int code, const EncoderDictionary& dictionary, OutputCursor& output);
    static uint32_t& pairOf(const EncoderDictionary& dictionary, unsigned int first, unsigned int second);
    static bool isKnownPair(const EncoderDictionary& dictionary, uint32_t pair);
    static void addPair(EncoderDictionary& dictionary, uint32_t& pair);
    static uint32_t findNode(const EncoderDictionary& dictionary, uint32_t base, uint32_t prefixTag, unsigned int byte);
    static void addNode(EncoderDictionary& dictionary, XEncodeDictionaryValue* node, uint32_t prefixTag,
                        unsigned int byte);
    static bool idDictionaryFull(const EncoderDictionary& dictionary);
    static unsigned int readInput(InputCursor& input);
    static bool isEndInput(const InputCursor& input);
    static void writeCodeLR(unsigned int code, unsigned width, OutputCursor& output);
    static void writeCodeInRoom(unsigned int code, unsigned width, OutputCursor& output);
    void completeEncodingLR(OutputCursor& output);

    bool decodeStrings(InputCursor& input, OutputCursor& output, unsigned int firstCode);
    static bool decodeInRoom(InputCursor& input, OutputCursor& output, DecoderDictionary& dictionary,
                             XDecodeDictionaryValue& previous);
    static unsigned int readCodeLR(InputCursor& input, unsigned width);
    static bool hasCode(const InputCursor& input);
    static bool writeString(unsigned int code, XDecodeDictionaryValue* written, DecoderDictionary& dictionary,
                            OutputCursor& output);
    static void addString(DecoderDictionary& dictionary, const XDecodeDictionaryValue& previous);
    static void writeOutput(unsigned int byte, OutputCursor& output);
    void completeOutput(OutputCursor& output);

    static InputCursor openInput(ZRByteBuffer& input);
    static void closeInput(InputCursor cursor, ZRByteBuffer& input);
    static OutputCursor openOutput(ZRByteBuffer& output, unsigned long room);
    static bool growOutput(OutputCursor& output, unsigned long room);
    static OutputCursor grownOutput(OutputCursor output, unsigned long room);
    static void commitOutput(OutputCursor output);
    static void copyBytes(const unsigned char* from, uint32_t n, OutputCursor& output);
    static void copyInRoom(const unsigned char* from, uint32_t n, unsigned char* to);

    uint32_t mEncNextCode;
    uint32_t mEncOutBits;
    uint8_t mEncOutBitCount;
    uint32_t mEncInBits;
    uint8_t mEncInBitCount;
    uint8_t mEncInitialWidth;
    uint8_t mEncCodeWidth;
    uint32_t mEncLiteralCount;
    uint32_t mEncHighestLiteral;
    // The nodes of strings of three bytes and more, found by hashing their
    // keys; the strings of two bytes by their bytes, each marked with the
    // generation of the dictionary that holds it.
    XEncodeDictionaryValue* mEncDictionary;
    uint32_t* mEncPairs;
    uint32_t mEncGeneration;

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
};
