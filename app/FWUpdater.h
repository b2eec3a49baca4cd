// The application object: the updater's one window and everything it owns.
// The main thread runs the event loop and the device notifications, the
// worker thread runs the update; they hand over through the atomic members.
#pragma once

#include <Carbon/Carbon.h>
#include <IOKit/usb/IOUSBLib.h>

#include <atomic>
#include <cstdint>
#include <mutex>

#include "deviceapi/USBDevice.h"
#include "deviceapi/DeviceRegistry.h"
#include "foundation/ZRString.h"
#include "ui/CButton.h"
#include "ui/CComboBox.h"
#include "ui/CProgressCtrl.h"
#include "ui/CStatic.h"
#include "ui/CWindow.h"

class FWWorkerThread;

// Set by the OK button, cleared and polled by the modal wait (app/FWUpdater.cpp).
extern std::atomic<bool> globOKPressed;

// app/Sleep.cpp
int Sleep(int milliseconds);

class FWUpdater : public CWindow {
public:
    // app/FWUpdater.cpp: the window, its event handlers and the event loop
    FWUpdater();
    ~FWUpdater() override;
    // The program's exit status: not 0 when start-up refused the bundle.
    [[nodiscard]] int run();
    OSStatus onEventHandler(EventHandlerCallRef handler, EventRef event);
    static OSStatus mainWindowControlEventHandler(EventHandlerCallRef handler, EventRef event, void* userData);
    static OSStatus mainWindowClosedHandler(EventHandlerCallRef handler, EventRef event, void* userData);
    static void windowRedrawTimerProc(EventLoopTimerRef timer, void* userData);
    void setPictImage(long id, const char* name, float alpha);
    // The current device with a reference of the caller's own, or null; the
    // caller gives it back with releaseDevice.
    USBDevice* retainCurrentDevice();
    void releaseDevice(USBDevice* device);

    // app/OnInitDialog.cpp: start-up
    [[nodiscard]] bool OnInitDialog();

    // app/FirmwareImage.cpp: the image and the device's copy of it
    [[nodiscard]] bool loadRom(const unsigned char* data);
    void populateFirmwareList();
    void OnSelchangeComboFirmware();
    [[nodiscard]] bool downloadFirmware(unsigned char* buffer);

    // app/ModalMessage.cpp
    void callDoModalMessage(const char* message, bool waitForUnplug);

    // update/DeviceAttach.cpp: arrivals and departures
    static void zxapiCallback(FWUpdater* updater, USBDevice* device, ZXAPI_CBEvent event);
    void onDeviceAttached(USBDevice* device);
    void onDeviceDetached(USBDevice* device);
    void loadFirmwareVersionFromDevice();

    // update/FirmwareProtocol.cpp: writing, verifying, commit
    [[nodiscard]] bool flashFirmware(bool unused);
    [[nodiscard]] bool verifyFirmware(bool unused);
    void OnButtonVerify();

    // update/UpdateSequence.cpp
    void OnButtonFlash();

    // update/DirectUSB.cpp: the device's own USB interface
    IOUSBDeviceInterface245** getUSBDeviceInterface();
    [[nodiscard]] IOReturn USBVendorDeviceRequest(unsigned char direction, unsigned char request, unsigned short value,
                                                  unsigned short index, char* buffer, unsigned short length);

    std::atomic<bool> mIdle;
    FWWorkerThread* mWorker;
    std::atomic<USBDevice*> mDevice;
    CButton mAuxButton;
    CComboBox mFirmwareCombo;
    CButton mFlashButton;
    CButton mOkButton;
    CButton mExitButton;
    CProgressCtrl mProgress;
    CStatic mStatusText;
    ZX_DeviceDescriptor mDeviceDescriptor;
    std::atomic<bool> mUpdating;
    unsigned char* mImage;
    int32_t mImageLength;
    ZxVersion mImageVersion;
    ZxVersion mDeviceVersion;
    // Whether the loaded image was built for the current device's model.
    bool mImageFitsModel;
    bool mAcceptAttach;
    std::atomic<IOUSBDeviceInterface245**> mUSBInterface;

    // Both threads load the image and the device's version, and both take
    // and drop references to the current device: this keeps those apart.
    std::mutex mShareLock;
    // Ends an OK wait nobody can answer any more.
    std::atomic<bool> mWindowClosed;

private:
    // app/FWUpdater.cpp
    void stopWorker();
};
