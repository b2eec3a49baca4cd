// Runs the application's commands one at a time, handed over through a
// one-slot field that it polls. Command 1 is the update.
#pragma once

#include <atomic>

#include "update/OSXUserThread.h"

class FWUpdater;

class FWWorkerThread : public OSXUserThread {
public:
    explicit FWWorkerThread(FWUpdater* updater);

    [[nodiscard]] int work(int command);
    void doWork();
    int threadRun() override;

private:
    FWUpdater* mUpdater;
    std::atomic<int32_t> mCommand;
};
