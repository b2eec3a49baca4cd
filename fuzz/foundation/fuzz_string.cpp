// String text operations on arbitrary text and arguments.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "foundation/ZRString.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzedDataProvider in(data, size);
    const std::string first = in.ConsumeRandomLengthString(512);
    const std::string second = in.ConsumeRandomLengthString(64);
    const std::string third = in.ConsumeRandomLengthString(64);
    const long a = in.ConsumeIntegralInRange<long>(-1000, 1000);
    const long b = in.ConsumeIntegralInRange<long>(-1000, 1000);

    // c_str() ends at the first NUL byte, so the text can be shorter than the bytes drawn for it.
    ZRString text(first.c_str());

    {   // tokens until the text is used up
        ZRString rest(text), token;
        ZRString delimiters(second.c_str());
        int calls = 0;
        while (rest.getToken(delimiters, token)) {
            // Each successful call removes at least one character from rest, so 512 characters run
            // out long before this bound.
            if (++calls > 1024)
                __builtin_trap();
        }
        ZRString self(text);
        // One string is source, delimiter set and result at once; every character is then a
        // delimiter, so no token is found.
        self.getToken(self, self);
    }
    {
        ZRString r(text);
        r.replace(second.c_str(), third.c_str());
        ZRString own(text);
        // Both arguments point into the string being changed: "abc" has its "bc" replaced by "abc"
        // and becomes "aabc".
        own.replace(static_cast<const char*>(own) + (own.getLength() > 0 ? 1 : 0), static_cast<const char*>(own));
    }
    (void)text.asNumeric();
    (void)text.scanInt();
    (void)text.match(second.c_str());
    {
        ZRString dest("x");
        // Both numbers may be negative or lie past the end of the text.
        text.substring(dest, a, b);
        text.left(dest, a);
        text.right(dest, b);
        ZRString self(text);
        self.substring(self, a, b);
    }
    {
        std::unique_ptr<char[]> whole(text.copyString());
        if (std::strcmp(whole.get(), text) != 0)
            __builtin_trap();
        // Room for the full copy that -1 asks for, and for a larger limit: with 3 characters and a
        // = 10 it grows from 4 to 11.
        size_t room = static_cast<size_t>(text.getLength()) + 1;
        if (a >= 0 && static_cast<size_t>(a) + 1 > room)
            room = static_cast<size_t>(a) + 1;
        std::unique_ptr<char[]> dest(new char[room]);
        text.copyString(dest.get(), a);
        text.copyString(dest.get(), -1);
    }
    {
        ZRString hex;
        text.toHexString(hex);
        ZRString t(text);
        t.trim();
        // Appending the string to itself, then assigning its own second half, reads from the
        // buffer being rewritten.
        t += static_cast<const char*>(t);
        t.assign(static_cast<const char*>(t) + t.getLength() / 2);
        (void)text.stricmp(second.c_str());
    }
    return 0;
}
