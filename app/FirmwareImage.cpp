/*
 * Fills the image buffer from the bundled resource and reads the device's copy block by block.
 */
#include <cstring>

#include "app/FWUpdater.h"
#include "app/FirmwareResource.h"
#include "update/FirmwareBlocks.h"

// A null or zero-led resource leaves a cleared image of length 0 but keeps the old mImageVersion.
// The header "1014000A" gives major 1, minor 1, release 4, build 0 and 'A'.
bool FWUpdater::loadRom(const unsigned char* data) {
    mImageLength = 0;
    if (mImage != nullptr) std::memset(mImage, 0, kZXFirmwareImageSize);
    if (data == nullptr || data[0] == 0 || mImage == nullptr) return false;
    mImageLength = kZXFirmwareImageSize;
    std::memcpy(mImage, data + kZXFirmwareHeaderSize, kZXFirmwareImageSize);
    versionFromHeader(data, mImageVersion);
    return true;
}

// One image in the bundle: the pop-up stays empty and hidden.
void FWUpdater::populateFirmwareList() {}

void FWUpdater::OnSelchangeComboFirmware() {}

// Stops at the first failed block, leaving the rest of buffer untouched.
bool FWUpdater::downloadFirmware(unsigned char* buffer) {
    USBDevice* device = retainCurrentDevice();
    if (device == nullptr) return false;
    bool ok = true;
    for (uint32_t block = 0; block < kZXFirmwareBlockCount && ok; ++block) {
        ok = readFirmwareBlock(device, block, buffer + kZXFirmwareBlockSize * block);
    }
    releaseDevice(device);
    return ok;
}
