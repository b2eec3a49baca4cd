// A detached POSIX thread with a Mach scheduling priority and a cooperative
// stop flag. The owner stops it and waits for IsRunning to turn false before
// destroying the object: the destructor only asks it to stop.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>

class OSXUserThread {
public:
    explicit OSXUserThread(unsigned long priority);
    virtual int threadRun() = 0;
    virtual ~OSXUserThread();

    [[nodiscard]] bool threadStart();
    void threadStop();
    bool IsRunning() const { return mThread != pthread_t{}; }
    bool isStopRequested() const { return mStopRequested; }
    void SetPriority(unsigned long priority);

    static uint32_t getThreadPriority(pthread_t thread);
    static void* entry(void* object);

protected:
    std::atomic<bool> mStopRequested;
    std::atomic<pthread_t> mThread;
    uint32_t mBasePriority;
    uint32_t mPriority;
};
