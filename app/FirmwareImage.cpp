#include <cstring>

#include "app/FWUpdater.h"
#include "app/FirmwareResource.h"

namespace {
constexpr int kBlockSize = 64;
constexpr int kBlocks = 96;
constexpr unsigned char kFirmwareRequest = 0x55;
}  // namespace

bool FWUpdater::loadRom(const unsigned char* data) {
    mImageLength = 0;
    if (mImage != nullptr) std::memset(mImage, 0, kImageSize);
    if (data == nullptr || data[0] == 0 || mImage == nullptr) return false;
    mImageLength = kImageSize;
    std::memcpy(mImage, data + kImageHeaderSize, kImageSize);
    versionFromHeader(data, mImageVersion);
    return true;
}

// One image in the bundle: the pop-up stays empty and hidden.
void FWUpdater::populateFirmwareList() {}

void FWUpdater::OnSelchangeComboFirmware() {}

bool FWUpdater::downloadFirmware(unsigned char* buffer) {
    USBDevice* device = retainCurrentDevice();
    if (device == nullptr) return false;
    bool ok = true;
    for (int block = 0; block < kBlocks && ok; ++block) {
        ok = device->request(EDirectionDeviceToHost, EDRQ_Vendor, EDRQ_Device, kFirmwareRequest, 0,
                             static_cast<unsigned short>(block),
                             reinterpret_cast<char*>(buffer + kBlockSize * block), kBlockSize, true);
    }
    releaseDevice(device);
    return ok;
}
