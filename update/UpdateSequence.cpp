/*
 * Carries out the update behind the flash button, from writing the image to checking the version
 * the device reports afterwards. After a successful flashFirmware it asks the device to replug,
 * waits for it to leave and come back through mDevice, reads the version again and compares it
 * with the image's. Success is reported on that comparison, not on the flash result alone.
 */
#include <cstring>

#include "app/FWUpdater.h"
#include "app/FirmwareResource.h"
#include "presence/fwupdate.h"

namespace {

// 250 polls of 5 allow 1250 in Sleep's units for the device to return.
constexpr int kAttachPolls = 250;
constexpr int kAttachPollSleep = 5;
constexpr int kDetachPollSleep = 20;
constexpr int kSettle = 500;

}  // namespace

void FWUpdater::OnButtonFlash() {
    mExitButton.EnableWindow(false);
    int attachCountdown = kAttachPolls;

    bool flashed = flashFirmware(false);
    ZxVersion imageVersion;
    {
        // A private copy, so the later formatting and comparison work without the lock.
        std::lock_guard<std::mutex> lock(mShareLock);
        imageVersion = mImageVersion;
    }

    if (!flashed) {
        callDoModalMessage("Failed updating firmware. Unplug the device now.", true);
    } else {
        mFlashButton.EnableWindow(false);
        mStatusText.SetWindowText("Unplug the device now");

        // The reference is held through the wait, so that a device back
        // between two polls is another object than the one that left.
        USBDevice* leaving = retainCurrentDevice();
        if (leaving != nullptr) {
            mUpdating = true;
            (void)leaving->replugDevice(true);  // a failed request shows as a device that stays
        }
        while (mDevice != nullptr && (leaving == nullptr || mDevice == leaving)) Sleep(kDetachPollSleep);
        if (leaving != nullptr) releaseDevice(leaving);

        mStatusText.SetWindowText("wait for device attaching...");
        // The wait for detaching has no limit, but this one gives up when the countdown reaches 0.
        // If another device object is already there, it does not wait at all.
        while (mDevice == nullptr && attachCountdown > 0) {
            Sleep(kAttachPollSleep);
            --attachCountdown;
        }
        mFlashButton.EnableWindow(false);
        mUpdating = false;

        if (mDevice == nullptr) {
            Sleep(kSettle);
            callDoModalMessage("Reset device failed.\r\nUnplug the device and retry.", false);
        } else {
            Sleep(kSettle);
            if (USBDevice* device = retainCurrentDevice()) {
                (void)device->prepareFirmwareUpdate();  // not reported: the version read that follows decides
                releaseDevice(device);
            }
            {
                // Cleared before the read, so that the version from before the flash cannot be
                // mistaken for the new one.
                std::lock_guard<std::mutex> lock(mShareLock);
                std::memset(&mDeviceVersion, 0, sizeof mDeviceVersion);
            }
            loadFirmwareVersionFromDevice();

            ZRString deviceText;
            {
                std::lock_guard<std::mutex> lock(mShareLock);
                deviceText.assign(mDeviceVersion.reportedText);
            }
            FWMakeVersionStringMERILO(imageVersion);
            ZRString imageText(imageVersion.text);
            deviceText.trim();
            imageText.trim();

            // If the device still reports 1.02 after an image of 1.03, the update counts as failed
            // although both passes matched.
            if (deviceText.compare(imageText) != 0) {
                mFlashButton.EnableWindow(false);
                callDoModalMessage("Update failed. Unplug the device now.", true);
            } else {
                ZRString message;
                message.printf("Update to version %s successful. Unplug the device now.",
                               static_cast<const char*>(deviceText));
                mFlashButton.EnableWindow(false);
                callDoModalMessage(message, true);
            }
        }
    }

    // All outcomes meet here. An early return above would leave the exit button disabled.
    mStatusText.SetWindowText("");
    mUpdating = false;
    _fwUpdateSetRegVal(1);
    mExitButton.EnableWindow(true);
}
