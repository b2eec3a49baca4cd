#include <cstdio>
#include <cstring>

#include "app/FWUpdater.h"

namespace {

constexpr int kBlockSize = 64;
constexpr int kBlocks = 96;
constexpr int kProgressEnd = 3 * kBlocks;
constexpr int kVerifyStart = kBlocks;
constexpr int kCommitStart = 2 * kBlocks;

constexpr unsigned char kFirmwareRequest = 0x55;
constexpr unsigned char kCommitRequest = 0x0B;
constexpr unsigned short kCommitIndex = 1;

constexpr int kPrepareSettle = 500;
constexpr int kWriteSleep = 10;
constexpr int kVerifySleep = 20;
constexpr int kCommitStepSleep = 62;

constexpr const char* kNotSuitable = "This update is not suitable for your device.\nPlease contact your manufacturer.";

bool readBlock(USBDevice* device, int block, unsigned char* buffer) {
    return device->request(EDirectionDeviceToHost, EDRQ_Vendor, EDRQ_Device, kFirmwareRequest, 0,
                           static_cast<unsigned short>(block), reinterpret_cast<char*>(buffer), kBlockSize,
                           true);
}

bool writeBlock(USBDevice* device, int block, const unsigned char* data) {
    unsigned char copy[kBlockSize];
    std::memcpy(copy, data, kBlockSize);
    return device->request(EDirectionHostToDevice, EDRQ_Vendor, EDRQ_Device, kFirmwareRequest, 0,
                           static_cast<unsigned short>(block), reinterpret_cast<char*>(copy), kBlockSize, true);
}

// Nobody shows these texts; they go to the log so that a failed pass says where.
void logFailure(const char* format, int address) {
    ZRString text;
    text.printf(format, address);
    std::puts(text);
}

}  // namespace

bool FWUpdater::flashFirmware(bool) {
    if (mImage == nullptr || mImageLength == 0) return false;
    USBDevice* device = retainCurrentDevice();
    if (device == nullptr) return false;

    char deviceChar;
    char imageChar;
    {
        std::lock_guard<std::mutex> lock(mShareLock);
        deviceChar = mDeviceVersion.buildChar;
        imageChar = mImageVersion.buildChar;
    }
    if (deviceChar != imageChar) {
        callDoModalMessage(kNotSuitable, false);
        releaseDevice(device);
        return false;
    }

    ZRString saved;
    mStatusText.GetWindowText(saved);
    ZRString phase(saved);
    phase += " - writing";
    mStatusText.SetWindowText(phase);
    mProgress.SetRange(0, kProgressEnd);
    mProgress.SetPos(0);

    bool ok = device->prepareFirmwareUpdate();
    if (!ok) {
        std::puts("The device is in use and cannot be updated.\r\n"
                  "Close all other applications and retry the firmware update.");
    } else {
        unsigned char readBack[kBlockSize] = {0};
        Sleep(kPrepareSettle);
        readBlock(device, 0, readBack);
        for (int block = 0; block < kBlocks && ok; ++block) {
            Sleep(kWriteSleep);
            const unsigned char* data = mImage + kBlockSize * block;
            if (!writeBlock(device, block, data)) {
                logFailure("Write failed at address 0x%04X.", kBlockSize * block);
                ok = false;
                break;
            }
            if (!readBlock(device, block, readBack)) {
                logFailure("Read failed at address 0x%04X.", kBlockSize * block);
                ok = false;
            } else if (std::memcmp(readBack, data, kBlockSize) != 0) {
                logFailure("Verify failed at address 0x%04X.", kBlockSize * block);
                ok = false;
            }
            mProgress.SetPos(block);
        }
        mProgress.SetPos(kBlocks);
        if (ok) {
            phase.assign(saved);
            phase += " - verifying";
            mStatusText.SetWindowText(phase);
            ok = verifyFirmware(true);
        }
    }
    mStatusText.SetWindowText(saved);

    if (ok && mDevice != nullptr) {
        char noData[1] = {0};
        device->request(EDirectionHostToDevice, EDRQ_Standard, EDRQ_Device, kCommitRequest, 0, kCommitIndex,
                        noData, 0, true);
        phase.assign(saved);
        phase += " - commit";
        mStatusText.SetWindowText(phase);
        for (int step = kCommitStart + 1; step <= kProgressEnd; ++step) {
            Sleep(kCommitStepSleep);
            mProgress.SetPos(step);
        }
    }
    mProgress.SetPos(0);
    releaseDevice(device);
    return ok;
}

bool FWUpdater::verifyFirmware(bool) {
    if (mImage == nullptr || mImageLength == 0 || mImageLength < kImageSize) return false;
    USBDevice* device = retainCurrentDevice();
    if (device == nullptr) return false;

    mProgress.SetRange(0, kProgressEnd);
    mProgress.SetPos(kVerifyStart);
    bool ok = true;
    for (int block = 0; block < kBlocks && ok; ++block) {
        unsigned char readBuffer[kBlockSize] = {0};
        Sleep(kVerifySleep);
        if (!readBlock(device, block, readBuffer)) {
            logFailure("Verify failed at address 0x%04X.", kBlockSize * block);
            ok = false;
            break;
        }
        const unsigned char* data = mImage + kBlockSize * block;
        for (int i = 0; i < kBlockSize; ++i) {
            if (readBuffer[i] != data[i]) {
                logFailure("Verify failed at address 0x%04X.", kBlockSize * block + i);
                ok = false;
                break;
            }
        }
        if (ok) mProgress.SetPos(kVerifyStart + block);
    }
    mProgress.SetPos(kProgressEnd);
    releaseDevice(device);
    if (!ok) {
        mProgress.SetPos(0);
        return false;
    }
    return true;
}

void FWUpdater::OnButtonVerify() { verifyFirmware(false); }
