/*
 * Writes the firmware image to the device block by block, checks it and has the device commit it.
 * flashFirmware reads each block back right after writing it, then runs verifyFirmware as a second
 * pass over the whole image, and sends the commit request once both have matched. The verify
 * button runs that second pass by itself. Both methods hold their own reference from
 * retainCurrentDevice and release it before they return.
 */
#include <cstdio>
#include <cstring>

#include "app/FWUpdater.h"
#include "update/FirmwareBlocks.h"

namespace {

// The progress bar in thirds: writing, verifying, commit.
constexpr int kVerifyStart = int{kZXFirmwareBlockCount};
// With 100 blocks, writing moves the bar from 0 to 100, verifying from 100 to 199 and commit from
// 201 to 300.
constexpr int kCommitStart = 2 * kVerifyStart;
constexpr int kProgressEnd = 3 * kVerifyStart;

constexpr int kPrepareSettle = 500;
constexpr int kWriteSleep = 10;
constexpr int kVerifySleep = 20;
constexpr int kCommitStepSleep = 62;

constexpr const char* kNotSuitable = "This update is not suitable for your device.\nPlease contact your manufacturer.";

// Nobody shows these texts; they go to the log so that a failed pass says where.
void logFailure(const char* format, uint32_t address) {
    ZRString text;
    text.printf(format, address);
    std::puts(text);
}

}  // namespace

// The block number goes out as 16 bits, so it has to stay below 65536 to arrive unchanged.
bool readFirmwareBlock(USBDevice* device, uint32_t block, unsigned char* buffer) {
    return device->request(EDirectionDeviceToHost, EDRQ_Vendor, EDRQ_Device, kZXRequestFirmwareBlock, 0,
                           static_cast<unsigned short>(block), reinterpret_cast<char*>(buffer), kZXFirmwareBlockSize,
                           true);
}

bool writeFirmwareBlock(USBDevice* device, uint32_t block, const unsigned char* data) {
    // request gets a pointer to writable bytes, so it is handed a local copy and the image behind
    // data stays untouched.
    unsigned char copy[kZXFirmwareBlockSize];
    std::memcpy(copy, data, kZXFirmwareBlockSize);
    return device->request(EDirectionHostToDevice, EDRQ_Vendor, EDRQ_Device, kZXRequestFirmwareBlock, 0,
                           static_cast<unsigned short>(block), reinterpret_cast<char*>(copy), kZXFirmwareBlockSize,
                           true);
}

// Returns true once both passes have matched; the commit does not change the result.
bool FWUpdater::flashFirmware(bool) {
    if (mImage == nullptr || mImageLength == 0) return false;
    USBDevice* device = retainCurrentDevice();
    if (device == nullptr) return false;

    char deviceChar;
    char imageChar;
    bool fitsModel;
    {
        // Copied out so that the lock is free again before the modal message opens; otherwise
        // other users of the versions would wait for the user's answer.
        std::lock_guard<std::mutex> lock(mShareLock);
        deviceChar = mDeviceVersion.buildChar;
        imageChar = mImageVersion.buildChar;
        fitsModel = mImageFitsModel;
    }
    // One model's firmware in another would destroy the device.
    if (!fitsModel || deviceChar != imageChar) {
        callDoModalMessage(kNotSuitable, false);
        releaseDevice(device);
        return false;
    }

    ZRString saved;
    mStatusText.GetWindowText(saved);
    // Phase texts start from saved, not from the previous phase, so the suffixes do not pile up.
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
        unsigned char readBack[kZXFirmwareBlockSize] = {0};
        Sleep(kPrepareSettle);
        (void)readFirmwareBlock(device, 0, readBack);  // wakes the device's firmware path; its answer is not used
        for (uint32_t block = 0; block < kZXFirmwareBlockCount && ok; ++block) {
            Sleep(kWriteSleep);
            const unsigned char* data = mImage + kZXFirmwareBlockSize * block;
            if (!writeFirmwareBlock(device, block, data)) {
                logFailure("Write failed at address 0x%04X.", kZXFirmwareBlockSize * block);
                ok = false;
                break;
            }
            // Reading back at once ends the pass at the first bad block. Clearing ok is enough to
            // stop the loop.
            if (!readFirmwareBlock(device, block, readBack)) {
                logFailure("Read failed at address 0x%04X.", kZXFirmwareBlockSize * block);
                ok = false;
            } else if (std::memcmp(readBack, data, kZXFirmwareBlockSize) != 0) {
                logFailure("Verify failed at address 0x%04X.", kZXFirmwareBlockSize * block);
                ok = false;
            }
            mProgress.SetPos(block);
        }
        mProgress.SetPos(kVerifyStart);
        if (ok) {
            phase.assign(saved);
            phase += " - verifying";
            mStatusText.SetWindowText(phase);
            ok = verifyFirmware(true);
        }
    }
    mStatusText.SetWindowText(saved);

    // A failure in either pass leaves ok false and the commit unsent.
    if (ok && mDevice != nullptr) {
        char noData[1] = {0};
        // The device may answer the commit before or after storing: its result says nothing.
        (void)device->request(EDirectionHostToDevice, EDRQ_Standard, EDRQ_Device, kZXRequestCommit, 0, kZXCommitIndex,
                              noData, 0, true);
        phase.assign(saved);
        phase += " - commit";
        mStatusText.SetWindowText(phase);
        // The pause has a fixed length and does not ask the device anything: 100 blocks would give
        // 100 steps of 62.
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
    // A missing or short image is refused before the device is retained, so there is nothing to
    // release here.
    if (mImage == nullptr || mImageLength == 0 || mImageLength < int32_t{kZXFirmwareImageSize}) return false;
    USBDevice* device = retainCurrentDevice();
    if (device == nullptr) return false;

    // Set here too, because OnButtonVerify arrives without the setup done in flashFirmware.
    mProgress.SetRange(0, kProgressEnd);
    mProgress.SetPos(kVerifyStart);
    bool ok = true;
    for (uint32_t block = 0; block < kZXFirmwareBlockCount && ok; ++block) {
        unsigned char readBuffer[kZXFirmwareBlockSize] = {0};
        Sleep(kVerifySleep);
        if (!readFirmwareBlock(device, block, readBuffer)) {
            logFailure("Verify failed at address 0x%04X.", kZXFirmwareBlockSize * block);
            ok = false;
            break;
        }
        const unsigned char* data = mImage + kZXFirmwareBlockSize * block;
        // Goes byte by byte to log the exact address: a difference at i = 5 in block 2 is reported
        // as 2 * kZXFirmwareBlockSize + 5. The break leaves the inner loop; ok stops the outer
        // one.
        for (uint32_t i = 0; i < kZXFirmwareBlockSize; ++i) {
            if (readBuffer[i] != data[i]) {
                logFailure("Verify failed at address 0x%04X.", kZXFirmwareBlockSize * block + i);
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

void FWUpdater::OnButtonVerify() { (void)verifyFirmware(false); }  // the progress bar shows the outcome
