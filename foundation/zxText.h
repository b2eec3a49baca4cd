// Unbounded C-string helpers with the device API's naming: dest must have room.
#pragma once

char* zx_strcat(char* dest, const char* src);
int zxSPrintf(char* dest, const char* format, ...) __attribute__((format(printf, 2, 3)));
