// LZW coder of its own stream format: codes of 9 to 12 bits packed most
// significant bit first, 256 literal codes, a 4096-code dictionary that both
// sides reset unmarked when it fills, and no header, clear or end code.
#pragma once

#include <cstdint>

class ZRByteBuffer;

// One node of the encoder's dictionary tree.
struct XEncodeDictionaryValue {
    uint32_t value = 0;  // last byte of the node's string
    uint32_t code = 0;
    XEncodeDictionaryValue* firstChild = nullptr;
    XEncodeDictionaryValue* nextSibling = nullptr;
};

// One entry of the decoder's dictionary: a byte behind the string of link.
struct XDecodeDictionaryValue {
    uint32_t value = 0;
    XDecodeDictionaryValue* link = nullptr;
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
        uint32_t bits;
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
    void removeDictionaryEncode();
    void removeDictionaryDecode();
    void clearChildTables();

    bool encodeStrings(InputCursor& input, OutputCursor& output, uint32_t* prefixCode);
    uint32_t findChildCode(uint32_t prefixCode, unsigned int byte);
    XEncodeDictionaryValue* findNode(XEncodeDictionaryValue* prefix, unsigned int byte);
    bool addNode(XEncodeDictionaryValue* prefix, XEncodeDictionaryValue* last, unsigned int byte);
    bool idDictionaryFull();
    uint32_t codeOf(const XEncodeDictionaryValue* node) const;
    unsigned int readInput(InputCursor& input);
    bool isEndInput(const InputCursor& input);
    void writeCodeLR(unsigned int code, OutputCursor& output);
    void completeEncodingLR(OutputCursor& output);

    unsigned int readCodeLR(InputCursor& input);
    bool hasCode(const InputCursor& input);
    unsigned int writeString(unsigned int previous, unsigned int code, unsigned int firstByte,
                             OutputCursor& output);
    void writeLink(XDecodeDictionaryValue* entry, unsigned int* firstByte, OutputCursor& output);
    void addString(unsigned int previous, unsigned int byte);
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
    XEncodeDictionaryValue** mEncDictionary;

    uint32_t mDecNextCode;
    uint32_t mDecOutBits;
    uint32_t mDecInBits;
    uint8_t mDecOutBitCount;
    uint8_t mDecInBitCount;
    uint8_t mDecInitialWidth;
    uint8_t mDecCodeWidth;
    uint32_t mDecLiteralCount;
    uint32_t mDecHighestLiteral;
    XDecodeDictionaryValue** mDecDictionary;

    // Speed-ups of the encoder's child search, kept beside the tree: a hash
    // of (prefix code, byte) to the child's code, each child's key by code,
    // and each node's last child.
    uint16_t* mEncChildHash;
    uint32_t* mEncChildKey;
    uint16_t* mEncLastChild;
    uint32_t mEncMissKey;
    uint32_t mEncMissSlot;
    // The blocks that a call's nodes and entries come from.
    XEncodeDictionaryValue* mEncNodePool;
    XDecodeDictionaryValue* mDecEntryPool;
    // Where each decoded string was last written in the output, and its
    // length; the begins of the string just written and of the one before.
    uint32_t* mDecStringStart;
    uint16_t* mDecStringLength;
    uint32_t mDecCurrentBegin;
    uint32_t mDecPreviousBegin;
};
