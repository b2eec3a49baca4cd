#include "app/FWUpdater.h"
#include "update/FWWorkerThread.h"

namespace {
constexpr int kPollSleep = 20;
}  // namespace

void FWUpdater::callDoModalMessage(const char* message, bool waitForUnplug) {
    ZRString saved;
    mStatusText.GetWindowText(saved);
    mStatusText.SetWindowText(message);
    if (waitForUnplug) {
        while (mDevice != nullptr) Sleep(kPollSleep);
    } else {
        globOKPressed = false;
        mFlashButton.ShowWindow(false);
        mOkButton.ShowWindow(true);
        // With the window gone or the worker told to stop, nobody can press OK.
        while (!globOKPressed && !mWindowClosed && !mWorker->isStopRequested()) Sleep(kPollSleep);
        mFlashButton.ShowWindow(true);
        mOkButton.ShowWindow(false);
    }
    mStatusText.SetWindowText(saved);
}
