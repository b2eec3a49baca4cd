// The firmware resource of the bundle: an 8-byte version header and the
// 6144-byte image. Every read goes into one global buffer.
#pragma once

#include "deviceapi/ZxVersion.h"

constexpr int kResourceBufferSize = 65536;
constexpr int kResourceSize = 8 + 6144;

extern unsigned char resourceGeneral[kResourceBufferSize];

unsigned char* loadSingleBinResource();
unsigned char* loadBinResource(int productID);
bool initFileversion(char* out);
void versionFromHeader(const unsigned char* header, ZxVersion& version);

int FWMakeVersionStringMERILO(ZxVersion& version);
int FWMakeVersionStringZANDREX(ZxVersion& version);
