#include <cstring>

#include "app/FWUpdater.h"
#include "app/FirmwareResource.h"
#include "app/KernelClass.h"
#include "presence/fwupdate.h"

namespace {
constexpr const char* kWindowTitle = "KV-30 Firmware Updater";
constexpr const char* kIdleStatus = "Device not detected.";
constexpr int kVersionTextSize = 1024;

// Lives as long as the process, as the image buffer must.
unsigned char imageStorage[kZXFirmwareImageSize];

// The registry hands its context over as void*.
void registryCallback(void* context, USBDevice* device, ZXAPI_CBEvent event) {
    FWUpdater::zxapiCallback(static_cast<FWUpdater*>(context), device, event);
}
}  // namespace

bool FWUpdater::OnInitDialog() {
    SetWindowText(kWindowTitle);
    mUpdating = false;
    mFirmwareCombo.ShowWindow(false);
    mImage = imageStorage;

    char version[kVersionTextSize];
    if (!initFileversion(version)) return false;

    ZRString title;
    GetWindowText(title);
    title += " ";
    title += version;
    SetWindowText(title);

    mDevice = nullptr;
    populateFirmwareList();
    (void)loadRom(nullptr);  // only clears the image; the firmware list loads the real one
    mFlashButton.EnableWindow(false);
    mAuxButton.EnableWindow(false);
    mStatusText.SetWindowText(kIdleStatus);
    mProgress.SetRange(0, kZXFirmwareBlockCount);
    mProgress.SetPos(0);
    _fwUpdateSetRegVal(1);
    mAcceptAttach = true;

    GUID className;
    chooseKernelClassName(className);
    zxapiInit(registryCallback, this, className);
    return true;
}
