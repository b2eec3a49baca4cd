/*
 * Thin forwards to strcat and vsprintf; the formatter returns the character count without the
 * terminator, negative on failure.
 */
#include "foundation/zxText.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

char* zx_strcat(char* dest, const char* src)
{
    return std::strcat(dest, src);
}

int zxSPrintf(char* dest, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    int written = std::vsprintf(dest, format, args);
    va_end(args);
    return written;
}
