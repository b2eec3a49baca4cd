// Splits a line into tokens at a delimiter; double quotes protect the
// delimiter, and a backslash escapes '"', '\', '(' and ')'.
#pragma once

class ZRString;

class ZRScanner {
public:
    ZRScanner();
    virtual ~ZRScanner();

    // Returns where the next call goes on, or null once the token ran to the
    // end of text (token then holds the last token) or text is null.
    const char* scanNextToken(const char* text, ZRString& token, char delimiter);
};
