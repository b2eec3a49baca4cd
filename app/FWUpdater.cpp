/*
 * Builds the updater's window from a nib, turns its commands into actions and takes everything
 * down at the end. A button press arrives as a Carbon command at onEventHandler(), which passes an
 * update to the worker thread, sets the OK flag or ends the event loop. mIdle steers the main
 * thread: update and exit commands act only while it is true, the redraw timer draws only while it
 * is false. run() keeps a fixed order: worker, dialog start-up, timer, event loop, then timer and
 * worker stopped before the device is let go.
 */
#include "app/FWUpdater.h"

#include <cstdio>
#include <cstdlib>

#include "presence/fwupdate.h"
#include "update/FWWorkerThread.h"

// Starts true, as no wait is pending; callDoModalMessage() clears it before it polls.
std::atomic<bool> globOKPressed{true};

namespace {

constexpr UInt32 kCommandFlash = ControlSignature("flsh");
constexpr UInt32 kCommandExit = ControlSignature("exit");
constexpr UInt32 kCommandOK = ControlSignature("pbok");
constexpr UInt32 kCommandShowWindow = ControlSignature("swin");

constexpr EventTimerInterval kRedrawFirstDelay = 1.0 * kEventDurationSecond;
constexpr EventTimerInterval kRedrawInterval = 0.25 * kEventDurationSecond;

// Closing the window while busy waits for about 200 + 499 * 10 = 5190 ms at the longest.
constexpr int kCloseFirstWait = 200;
constexpr int kClosePollSleep = 10;
constexpr int kClosePolls = 499;
constexpr int kWorkerPoll = 20;

}  // namespace

FWUpdater::FWUpdater()
    : mIdle(true),
      mWorker(nullptr),
      mDevice(nullptr),
      mAuxButton(this, 6),
      mFirmwareCombo(this, 5),
      mFlashButton(this, 3),
      mOkButton(this, 7),
      mExitButton(this, 10),
      mProgress(this, 4),
      mStatusText(this, 2),
      mDeviceDescriptor{},
      mUpdating(false),
      mImage(nullptr),
      mImageLength(0),
      mImageVersion{},
      mDeviceVersion{},
      mImageFitsModel(false),
      mAcceptAttach(false),
      mUSBInterface(nullptr),
      mWindowClosed(false) {
    IBNibRef nib = nullptr;
    if (CreateNibReference(CFSTR("merilo_nib"), &nib) != noErr) return;
    // The reference is let go however construction ends, or it would leak.
    bool built = SetMenuBarFromNib(nib, CFSTR("MenuBar")) == noErr &&
                 CreateWindowFromNib(nib, CFSTR("MainWindow"), &mWindow) == noErr;
    DisposeNibReference(nib);
    if (!built) return;

    setPictImage(1, "FWMERILOLogo", 1.0f);

    // Both handlers are static and find the object through the user data, so it must outlive the
    // window's events.
    const EventTypeSpec commandEvent = {kEventClassCommand, kEventCommandProcess};
    InstallEventHandler(GetWindowEventTarget(mWindow), NewEventHandlerUPP(mainWindowControlEventHandler), 1,
                        &commandEvent, this, nullptr);
    const EventTypeSpec closedEvent = {kEventClassWindow, kEventWindowClosed};
    InstallEventHandler(GetWindowEventTarget(mWindow), NewEventHandlerUPP(mainWindowClosedHandler), 1,
                        &closedEvent, this, nullptr);

    ShowWindow(mWindow);
}

FWUpdater::~FWUpdater() {
    if (mWorker != nullptr) {
        delete mWorker;
        mWorker = nullptr;
    }
}

// Id 1 with "FWMERILOLogo" puts FWMERILOLogo.png from the bundle into the control 'imag' 1. Each
// Core Foundation or Core Graphics object made here is released once the next one has been made
// from it, on the early returns too.
void FWUpdater::setPictImage(long id, const char* name, float alpha) {
    HIViewRef view = nullptr;
    const ControlID viewID = {ControlSignature("imag"), static_cast<SInt32>(id)};
    if (GetControlByID(mWindow, &viewID, &view) != noErr) view = nullptr;

    CFStringRef resourceName = CFStringCreateWithCString(kCFAllocatorDefault, name, kCFStringEncodingASCII);
    if (resourceName == nullptr) return;
    CFURLRef url = CFBundleCopyResourceURL(CFBundleGetMainBundle(), resourceName, CFSTR("png"), nullptr);
    CFRelease(resourceName);
    if (url == nullptr) return;

    CGDataProviderRef provider = CGDataProviderCreateWithURL(url);
    CFRelease(url);
    if (provider == nullptr) return;

    CGImageRef image = CGImageCreateWithPNGDataProvider(provider, nullptr, true, kCGRenderingIntentDefault);
    CGDataProviderRelease(provider);
    if (image == nullptr) return;

    HIImageViewSetImage(view, image);
    HIImageViewSetOpaque(view, false);
    HIImageViewSetAlpha(view, alpha);
    CGImageRelease(image);
    // With no sibling named, this moves the picture behind all the others, so it cannot cover the
    // controls.
    HIViewSetZOrder(view, kHIViewZOrderBelow, nullptr);
    HIViewSetVisible(view, true);
}

// noErr ends the handling of a command, even one ignored because the program is busy;
// eventNotHandledErr lets Carbon offer it to the next handler.
OSStatus FWUpdater::onEventHandler(EventHandlerCallRef, EventRef event) {
    HICommand command;
    if (GetEventParameter(event, kEventParamDirectObject, typeHICommand, nullptr, sizeof command, nullptr,
                          &command) != noErr) {
        std::puts("GetEventParameter error");
        return eventNotHandledErr;
    }
    switch (command.commandID) {
    case kCommandFlash:
        if (mIdle) (void)mWorker->work(1);  // a press while the slot stays taken is dropped
        return noErr;
    case kCommandExit:
        if (mIdle) QuitApplicationEventLoop();
        return noErr;
    case kCommandOK:
        // Does not depend on mIdle, so an OK wait can be answered while an update is running.
        globOKPressed = true;
        return noErr;
    case kCommandShowWindow:
    default:
        return eventNotHandledErr;
    }
}

OSStatus FWUpdater::mainWindowControlEventHandler(EventHandlerCallRef handler, EventRef event, void* userData) {
    if (userData == nullptr) return eventNotHandledErr;
    return static_cast<FWUpdater*>(userData)->onEventHandler(handler, event);
}

OSStatus FWUpdater::mainWindowClosedHandler(EventHandlerCallRef, EventRef, void* userData) {
    if (userData == nullptr) return noErr;
    FWUpdater* updater = static_cast<FWUpdater*>(userData);
    // Set before the waiting below, since callDoModalMessage() gives up its OK wait on this flag
    // and its caller can then finish.
    updater->mWindowClosed = true;
    if (!updater->mIdle) {
        updater->onDeviceDetached(updater->mDevice);
        Sleep(kCloseFirstWait);
        // These sleeps hold up the main thread, so no other event is handled until mIdle turns
        // true or the polls run out.
        for (int i = 0; i < kClosePolls && !updater->mIdle; ++i) Sleep(kClosePollSleep);
    }
    if (updater->mIdle) QuitApplicationEventLoop();
    return noErr;
}

void FWUpdater::windowRedrawTimerProc(EventLoopTimerRef, void* userData) {
    FWUpdater* updater = static_cast<FWUpdater*>(userData);
    // Controls are drawn from here only while the program is busy, four times a second after the
    // first second.
    if (updater != nullptr && updater->mWindow != nullptr && !updater->mIdle) DrawControls(updater->mWindow);
}

int FWUpdater::run() {
    // Made before the event loop starts, because the update command uses mWorker without a null
    // check.
    mWorker = new FWWorkerThread(this);
    if (mWorker == nullptr) return 1;
    // Registered this early, the function also runs at exit when start-up fails below.
    std::atexit(_fwUpdateClearSM);
    (void)mWorker->threadStart();  // not consulted: without a thread the update button does nothing
    if (!OnInitDialog()) {
        // The thread object would otherwise be deleted under a running thread.
        stopWorker();
        return 1;
    }

    EventLoopTimerRef timer = nullptr;
    InstallEventLoopTimer(GetMainEventLoop(), kRedrawFirstDelay, kRedrawInterval,
                          NewEventLoopTimerUPP(windowRedrawTimerProc), this, &timer);

    RunApplicationEventLoop();

    if (timer != nullptr) RemoveEventLoopTimer(timer);
    // The worker must have ended before the device is taken away, as it may still be using it.
    stopWorker();

    USBDevice* device = nullptr;
    {
        std::lock_guard<std::mutex> lock(mShareLock);
        // The exchange takes over the reference mDevice held. From here on retainCurrentDevice()
        // returns null, so nobody can pick up a device that is about to be closed.
        device = mDevice.exchange(nullptr);
    }
    if (device != nullptr) {
        fwupdateUnRegister();
        (void)device->replugDevice(true);  // the program is leaving: nobody waits for the device
        std::lock_guard<std::mutex> lock(mShareLock);
        device->close();
        device->release();
    }
    // Only a detach gives the direct interface back; shutdown must too.
    if (IOUSBDeviceInterface245** usb = mUSBInterface.exchange(nullptr)) (*usb)->Release(usb);
    zxapiTerm();
    return 0;
}

// Asks the thread to stop, then polls every 20 ms with no time limit, so it returns only once
// IsRunning() is false. The last sleep adds another 20 ms after that.
void FWUpdater::stopWorker() {
    mWorker->threadStop();
    while (mWorker->IsRunning()) Sleep(kWorkerPoll);
    Sleep(kWorkerPoll);
}

// Reading the pointer and retaining it happen under one lock. Otherwise run() could take the
// device and drop its last reference between the two steps.
USBDevice* FWUpdater::retainCurrentDevice() {
    std::lock_guard<std::mutex> lock(mShareLock);
    USBDevice* device = mDevice;
    if (device != nullptr) device->retain();
    return device;
}

// Accepts null, so the result of retainCurrentDevice() can be passed back unchecked.
void FWUpdater::releaseDevice(USBDevice* device) {
    if (device == nullptr) return;
    std::lock_guard<std::mutex> lock(mShareLock);
    device->release();
}
