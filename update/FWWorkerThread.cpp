/*
 * Runs commands one at a time on a worker thread, passed through the single slot mCommand, where 0
 * means free.
 */
#include "update/FWWorkerThread.h"

#include "app/FWUpdater.h"

namespace {
constexpr unsigned long kWorkerPriority = 63;
constexpr int kSlotPollSleep = 10;
constexpr int kSlotPolls = 100;
constexpr int kIdleSleep = 20;
constexpr int32_t kCommandUpdate = 1;
}  // namespace

FWWorkerThread::FWWorkerThread(FWUpdater* updater)
    : OSXUserThread(kWorkerPriority), mUpdater(updater), mCommand(0) {}

int FWWorkerThread::work(int command) {
    for (int i = 0; i < kSlotPolls && mCommand != 0; ++i) Sleep(kSlotPollSleep);
    // Still taken after 100 polls: the new command is refused, not queued.
    if (mCommand != 0) return 0;
    mCommand = command;
    return command;
}

void FWWorkerThread::doWork() {
    if (mCommand != kCommandUpdate) return;
    mUpdater->mIdle = false;
    mUpdater->OnButtonFlash();
    mUpdater->mIdle = true;
    // A close that came during the update could not end the loop itself.
    if (mUpdater->mWindowClosed) QuitApplicationEventLoop();
}

int FWWorkerThread::threadRun() {
    while (!mStopRequested) {
        if (mCommand != 0) {
            doWork();
            // Freed only after the command ends, so work() refuses others during a long update. A
            // stop request is likewise seen only between commands.
            mCommand = 0;
        } else {
            Sleep(kIdleSleep);
        }
    }
    mThread = pthread_t{};
    return 0;
}
