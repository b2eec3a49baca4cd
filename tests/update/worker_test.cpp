// The worker thread and the modal waits, on an application object without a
// window and a device handle that reaches no driver.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <dlfcn.h>
#include <functional>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <thread>

#include "app/FWUpdater.h"
#include "support/Wait.h"
#include "presence/fwupdate.h"
#include "update/FWWorkerThread.h"

namespace {

using namespace std::chrono_literals;

struct ProbeThread : FWWorkerThread {
    using FWWorkerThread::FWWorkerThread;
    uint32_t priority() const { return mPriority; }
    uint32_t basePriority() const { return mBasePriority; }
};

class Worker : public ::testing::Test {
protected:
    FWUpdater updater;
    ProbeThread* worker = nullptr;
    USBDevice* device = nullptr;

    void SetUp() override {
        worker = new ProbeThread(&updater);
        updater.mWorker = worker;
        device = new USBDevice(0);
        device->retain();
        updater.mDevice = device;
    }
    void TearDown() override {
        if (updater.mDevice != nullptr) updater.onDeviceDetached(updater.mDevice);
        worker->threadStop();
        EXPECT_TRUE(kv30test::waitUntil([&] { return !worker->IsRunning(); }));
        int id = shmget(kFwUpdateShmKey, 0, 0);
        if (id != -1) shmctl(id, IPC_RMID, nullptr);
    }
    // The update's own reference shows while a pass holds the device.
    int references() const { return device->mRefCount; }
};

// pthread_create as the system has it, but returning late when asked, after
// the thread it made has had time to run to its end.
std::atomic<bool> gLateCreate{false};

}  // namespace

extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attributes, void* (*body)(void*), void* arg) {
    using Create = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
    static const Create create = reinterpret_cast<Create>(dlsym(RTLD_NEXT, "pthread_create"));
    const int result = create(thread, attributes, body, arg);
    if (gLateCreate) std::this_thread::sleep_for(50ms);
    return result;
}

namespace {

// A body that ends at once, clearing the handle as the worker's does.
struct BriefThread : OSXUserThread {
    BriefThread() : OSXUserThread(63) {}
    int threadRun() override {
        mThread = pthread_t{};
        return 0;
    }
};

TEST(UserThread, BodyEndingBeforeStartReturnsLeavesItNotRunning) {
    BriefThread thread;
    gLateCreate = true;
    const bool started = thread.threadStart();
    gLateCreate = false;
    ASSERT_TRUE(started);
    EXPECT_TRUE(kv30test::waitUntil([&] { return !thread.IsRunning(); }));
}

TEST_F(Worker, StartsOnceWithItsPriority) {
    EXPECT_FALSE(worker->IsRunning());
    EXPECT_EQ(OSXUserThread::entry(nullptr), nullptr);
    ASSERT_TRUE(worker->threadStart());
    EXPECT_TRUE(worker->IsRunning());
    EXPECT_FALSE(worker->threadStart()) << "no second thread";
    EXPECT_EQ(worker->basePriority(), 31u);
    EXPECT_EQ(worker->priority(), 63u);
    worker->threadStop();
    EXPECT_TRUE(kv30test::waitUntil([&] { return !worker->IsRunning(); }));
}

TEST_F(Worker, CommandsWithoutActionFreeTheSlot) {
    ASSERT_TRUE(worker->threadStart());
    EXPECT_EQ(worker->work(7), 7);
    EXPECT_EQ(worker->work(8), 8) << "the slot was freed by the next poll";
    EXPECT_TRUE(updater.mIdle);
}

// No image: the pass fails at once and the sequence waits for the device to go.
TEST_F(Worker, UpdateHoldsTheSlotAndOutlivesAStop) {
    ASSERT_TRUE(worker->threadStart());
    EXPECT_EQ(worker->work(1), 1);
    ASSERT_TRUE(kv30test::waitUntil([&] { return !updater.mIdle; }));
    worker->threadStop();
    std::this_thread::sleep_for(100ms);
    EXPECT_TRUE(worker->IsRunning()) << "a stop never interrupts a running command";
    EXPECT_FALSE(updater.mIdle);
    EXPECT_EQ(worker->work(1), 0) << "the slot stays taken for the whole update";

    updater.onDeviceDetached(device);
    EXPECT_EQ(updater.mDevice, nullptr);
    ASSERT_TRUE(kv30test::waitUntil([&] { return !worker->IsRunning(); }));
    EXPECT_TRUE(updater.mIdle);
    EXPECT_EQ(fwUpdaterActive(), 1) << "every sequence ends with the flag set";
}

// A device on another revision than the image: the pass asks for OK first.
class OKWait : public Worker, public ::testing::WithParamInterface<const char*> {
protected:
    unsigned char image[kZXFirmwareImageSize] = {0};
    void SetUp() override {
        Worker::SetUp();
        updater.mImage = image;
        updater.mImageLength = kZXFirmwareImageSize;
        updater.mImageVersion.buildChar = 'A';
        updater.mDeviceVersion.buildChar = 'B';
    }
};

TEST_P(OKWait, EndsOnlyByItsWay) {
    globOKPressed = true;  // pressed before the question: must not answer it
    ASSERT_TRUE(worker->threadStart());
    ASSERT_EQ(worker->work(1), 1);
    ASSERT_TRUE(kv30test::waitUntil([&] { return !globOKPressed && references() == 2; }));
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(references(), 2) << "still waiting for OK";

    std::string way = GetParam();
    if (way == "ok") globOKPressed = true;
    if (way == "stop") worker->threadStop();
    if (way == "closed") updater.mWindowClosed = true;
    ASSERT_TRUE(kv30test::waitUntil([&] { return references() == 1; })) << "the wait ended and the pass let go";
    EXPECT_FALSE(updater.mIdle) << "now waiting for the device to go";

    updater.onDeviceDetached(device);
    ASSERT_TRUE(kv30test::waitUntil([&] { return updater.mIdle.load(); }));
}

INSTANTIATE_TEST_SUITE_P(Ways, OKWait, ::testing::Values("ok", "stop", "closed"));

// The test keeps a reference of its own, so the count stays readable after the updater lets go.
TEST_F(Worker, RemovalAndAFailedArrivalGiveUpTheUpdatersReference) {
    device->retain();
    updater.onDeviceDetached(device);
    EXPECT_EQ(updater.mDevice, nullptr);
    EXPECT_EQ(references(), 1) << "the removal released the updater's reference";

    updater.mAcceptAttach = true;
    updater.onDeviceAttached(device);  // a handle without a service never opens
    EXPECT_EQ(updater.mDevice, nullptr);
    EXPECT_EQ(references(), 1) << "the failed arrival released what it took";
    device->release();
}

TEST_F(Worker, DetachOfAnotherDeviceChangesNothing) {
    USBDevice other(0);
    updater.onDeviceDetached(&other);
    EXPECT_EQ(updater.mDevice, device);
    EXPECT_EQ(references(), 1);
    updater.onDeviceDetached(nullptr);
    EXPECT_EQ(updater.mDevice, device);
}

}  // namespace
