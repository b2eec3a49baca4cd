// The firmware resource of the bundle (kZXFirmwareResourceSize bytes: the
// version header, then the image). Every read goes into one global buffer.
#pragma once

#include "deviceapi/ZXDriverRecords.h"
#include "deviceapi/ZxVersion.h"

constexpr int kResourceBufferSize = 65536;

extern unsigned char resourceGeneral[kResourceBufferSize];

unsigned char* loadSingleBinResource();
unsigned char* loadBinResource(int productID);
bool initFileversion(char* out);
void versionFromHeader(const unsigned char* header, ZxVersion& version);

int FWMakeVersionStringMERILO(ZxVersion& version);
int FWMakeVersionStringZANDREX(ZxVersion& version);
