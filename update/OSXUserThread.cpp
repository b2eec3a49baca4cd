/*
 * Runs a subclass's threadRun on a detached thread and sets its priority relative to the thread
 * that constructed the object. threadStart creates the thread, stores its handle and then applies
 * the priority, while entry waits for that handle before it calls threadRun. The handle doubles as
 * the running flag, and entry leaves it set when threadRun returns, so clearing it is up to the
 * body.
 */
#include "update/OSXUserThread.h"

#include <mach/mach.h>
#include <sched.h>

OSXUserThread::OSXUserThread(unsigned long priority)
    : mStopRequested(false),
      mThread(pthread_t{}),
      mBasePriority(getThreadPriority(pthread_self())),
      mPriority(static_cast<uint32_t>(priority)) {}

OSXUserThread::~OSXUserThread() { threadStop(); }

bool OSXUserThread::threadStart() {
    if (IsRunning()) return false;
    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0) return false;
    // A detached thread cannot be joined, so the value entry returns is not collected.
    if (pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED) != 0) {
        pthread_attr_destroy(&attributes);
        return false;
    }
    pthread_t thread{};
    if (pthread_create(&thread, &attributes, entry, this) != 0) {
        pthread_attr_destroy(&attributes);
        return false;
    }
    // entry holds the body back until the handle is here, so that a body
    // which ends at once clears it after this store, not before.
    mThread = thread;
    pthread_attr_destroy(&attributes);
    // Has to follow the store to mThread, since SetPriority skips the kernel call without a
    // handle. mPriority then takes the value the kernel reports, which may differ from the one
    // requested.
    SetPriority(mPriority);
    mPriority = getThreadPriority(thread);
    return true;
}

// Returns without waiting; the thread ends when threadRun notices the flag and returns.
void OSXUserThread::threadStop() {
    if (!mStopRequested) mStopRequested = true;
}

void OSXUserThread::SetPriority(unsigned long priority) {
    mPriority = static_cast<uint32_t>(priority);
    pthread_t thread = mThread;
    if (thread == pthread_t{}) return;
    thread_precedence_policy_data_t precedence;
    // Importance is an offset and may be negative: priority 20 over a base of 31 gives -11, hence
    // the signed casts.
    precedence.importance = static_cast<integer_t>(mPriority) - static_cast<integer_t>(mBasePriority);
    thread_policy_set(pthread_mach_thread_np(thread), THREAD_PRECEDENCE_POLICY,
                      reinterpret_cast<thread_policy_t>(&precedence), THREAD_PRECEDENCE_POLICY_COUNT);
}

// The scheduling policy decides which structure holds the base priority; an unlisted policy gives
// 0.
uint32_t OSXUserThread::getThreadPriority(pthread_t thread) {
    mach_port_t port = pthread_mach_thread_np(thread);
    thread_basic_info_data_t basic;
    mach_msg_type_number_t count = THREAD_BASIC_INFO_COUNT;
    thread_info(port, THREAD_BASIC_INFO, reinterpret_cast<thread_info_t>(&basic), &count);
    switch (basic.policy) {
    case POLICY_TIMESHARE: {
        policy_timeshare_info_data_t info;
        count = POLICY_TIMESHARE_INFO_COUNT;
        thread_info(port, THREAD_SCHED_TIMESHARE_INFO, reinterpret_cast<thread_info_t>(&info), &count);
        return static_cast<uint32_t>(info.base_priority);
    }
    case POLICY_RR: {
        policy_rr_info_data_t info;
        count = POLICY_RR_INFO_COUNT;
        thread_info(port, THREAD_SCHED_RR_INFO, reinterpret_cast<thread_info_t>(&info), &count);
        return static_cast<uint32_t>(info.base_priority);
    }
    case POLICY_FIFO: {
        policy_fifo_info_data_t info;
        count = POLICY_FIFO_INFO_COUNT;
        thread_info(port, THREAD_SCHED_FIFO_INFO, reinterpret_cast<thread_info_t>(&info), &count);
        return static_cast<uint32_t>(info.base_priority);
    }
    default:
        return 0;
    }
}

void* OSXUserThread::entry(void* object) {
    if (object == nullptr) return nullptr;
    OSXUserThread* thread = static_cast<OSXUserThread*>(object);
    while (thread->mThread.load() == pthread_t{}) sched_yield();
    intptr_t result = thread->threadRun();
    return reinterpret_cast<void*>(result);
}
