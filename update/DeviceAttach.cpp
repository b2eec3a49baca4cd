/*
 * Turns driver arrival and removal events into updater state: the device handle, its version, the
 * loaded image and the window's controls. An arrival takes a reference, opens the device, prepares
 * it unless an update is running, then reads its version. Removal gives all that up, and is also
 * the way out for an unknown model or an image that does not load. mShareLock guards changes to
 * the handle; the controls are updated outside it.
 */
#include <cstring>

#include "app/FWUpdater.h"
#include "app/FirmwareResource.h"
#include "presence/fwupdate.h"
#include "update/ModelTable.h"

namespace {

constexpr const char* kIdleStatus = "Device not detected.";

const FWModel* findModel(uint16_t productID) {
    for (const FWModel& model : kModelTable) {
        if (model.productID == productID) return &model;
    }
    return nullptr;
}

}  // namespace

void FWUpdater::zxapiCallback(FWUpdater* updater, USBDevice* device, ZXAPI_CBEvent event) {
    if (updater == nullptr) return;
    if (event == ZXAPI_DeviceAttached) {
        updater->onDeviceAttached(device);
    } else if (event == ZXAPI_DeviceDetached) {
        updater->onDeviceDetached(device);
    }
}

void FWUpdater::onDeviceAttached(USBDevice* device) {
    if (!mAcceptAttach) return;
    // While one device is held, a second arrival only refreshes the firmware selection below.
    if (mDevice == nullptr && device != nullptr) {
        {
            std::lock_guard<std::mutex> lock(mShareLock);
            mDevice = device;
            // Retained under the same lock that publishes the pointer, so a thread taking mDevice
            // under it finds the reference already counted.
            device->retain();
        }
        bool arrived = device->open(true) && device->getDeviceDescriptor(mDeviceDescriptor) &&
                       device->getDriverVersion(device->mDriverVersion);
        if (arrived) {
            mUSBInterface = getUSBDeviceInterface();
            if (!mUpdating) (void)device->prepareFirmwareUpdate();  // a refusal shows when Update prepares again
            loadFirmwareVersionFromDevice();
            mFlashButton.SetFocus();
        } else {
            {
                std::lock_guard<std::mutex> lock(mShareLock);
                device->close();
                device->release();
                std::memset(&mDeviceVersion, 0, sizeof mDeviceVersion);
                mDevice = nullptr;
            }
            mStatusText.SetWindowText(kIdleStatus);
            mFlashButton.EnableWindow(false);
            mAuxButton.EnableWindow(false);
        }
    }
    OnSelchangeComboFirmware();
}

void FWUpdater::onDeviceDetached(USBDevice* device) {
    bool dropped = false;
    bool noCurrent = false;
    {
        // Both threads may drop the same device; only one of them may close it.
        std::lock_guard<std::mutex> lock(mShareLock);
        USBDevice* current = mDevice;
        if (current != nullptr && current == device) {
            // An update makes the device re-enumerate, so a removal during one is expected and
            // does not set the value.
            if (!mUpdating) _fwUpdateSetRegVal(1);
            device->close();
            device->release();
            mDevice = nullptr;
            dropped = true;
        } else {
            noCurrent = current == nullptr && device != nullptr;
        }
    }
    if (dropped) {
        mStatusText.SetWindowText(kIdleStatus);
        mFlashButton.EnableWindow(false);
        mAuxButton.EnableWindow(false);
        mProgress.SetPos(0);
        // The exchange hands the pointer to one caller only, so two threads arriving here cannot
        // both release it.
        IOUSBDeviceInterface245** usb = mUSBInterface.exchange(nullptr);
        if (usb != nullptr) (*usb)->Release(usb);
    } else if (noCurrent) {
        mStatusText.SetWindowText(kIdleStatus);
    }
    OnSelchangeComboFirmware();
}

void FWUpdater::loadFirmwareVersionFromDevice() {
    // This extra reference keeps the device object alive through the slow reads below, even if a
    // removal drops the updater's own. Every exit from here on must give it back.
    USBDevice* device = retainCurrentDevice();
    if (device == nullptr) return;

    ZX_DeviceDescriptor descriptor;
    std::memset(&descriptor, 0, sizeof descriptor);
    // Without a descriptor the product is unknown: no model matches.
    bool identified = device->getDeviceDescriptor(descriptor);
    uint16_t productID = descriptor.idProduct;

    ZxVersion version;
    std::memset(&version, 0, sizeof version);
    (void)device->getFirmwareVersion(version, true);  // a failed read leaves the version empty, which is what shows
    {
        std::lock_guard<std::mutex> lock(mShareLock);
        mDeviceVersion = version;
    }

    const FWModel* model = identified ? findModel(productID) : nullptr;
    if (model == nullptr) {
        releaseDevice(device);
        // If the device has already gone, mDevice is null and this call only refreshes the
        // firmware selection.
        onDeviceDetached(mDevice);
        return;
    }
    ZRString status;
    status.printf(model->connectedFormat, version.reportedText, version.buildChar);

    bool loaded;
    {
        std::lock_guard<std::mutex> lock(mShareLock);
        // The result is kept and acted on after the block, because onDeviceDetached takes
        // mShareLock itself and a std::mutex cannot be locked twice by one thread.
        loaded = loadRom(loadBinResource(productID));
        mImageFitsModel = productID == kResourceProductID;
    }
    releaseDevice(device);
    if (!loaded) {
        onDeviceDetached(mDevice);
        return;
    }
    mStatusText.SetWindowText(status);
    mFlashButton.EnableWindow(true);
    mProgress.SetPos(0);
}
