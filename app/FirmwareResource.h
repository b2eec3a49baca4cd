// The firmware resource of the bundle (kZXFirmwareResourceSize bytes: the
// version header, then the image). Every read goes into one global buffer.
#pragma once

#include <cstdint>

#include "app/FirmwareResourceLayout.h"
#include "deviceapi/ZxVersion.h"
#include "update/SupportedDeviceIDs.h"

constexpr int kResourceBufferSize = 65536;
// The one model the bundled image (kv30_v101) is built for.
constexpr uint16_t kResourceProductID = kSupportedProductID;

extern unsigned char resourceGeneral[kResourceBufferSize];

unsigned char* loadSingleBinResource();
unsigned char* loadBinResource(int productID);
[[nodiscard]] bool initFileversion(char* out);
void versionFromHeader(const unsigned char* header, ZxVersion& version);

int FWMakeVersionStringMERILO(ZxVersion& version);
int FWMakeVersionStringZANDREX(ZxVersion& version);
