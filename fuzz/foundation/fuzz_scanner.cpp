// Scanning arbitrary text with an arbitrary delimiter must end and stay
// inside the text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "foundation/ZRScanner.h"
#include "foundation/ZRString.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    char delimiter = static_cast<char>(data[0]);
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    ZRScanner scanner;
    ZRString token;
    const char* p = text.c_str();
    const char* end = p + text.size();
    while (p != nullptr) {
        const char* next = scanner.scanNextToken(p, token, delimiter);
        if (next != nullptr && (next <= p || next > end))
            std::abort();  // every call must make progress within the text
        if (static_cast<size_t>(token.getLength()) > text.size())
            std::abort();
        p = next;
    }
    return 0;
}
