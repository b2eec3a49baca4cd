// Character functions on single bytes; no encoding is interpreted beyond the
// Latin-1 letters and spaces listed in the tables.
#pragma once

bool cfIsSpace(char c);
bool cfIsDigit(char c);
bool cfIsAlpha(char c);
bool cfIsCSymbol(char c);
char cfToLower(char c);
int cfStrnicmp(const char* a, const char* b, unsigned long n);
int cfStricmp(const char* a, const char* b);
