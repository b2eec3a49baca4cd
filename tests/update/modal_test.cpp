// The status line around the modal waits, on the updater's own window (the
// test runs inside a bundle that holds the updater's nib).
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "app/FWUpdater.h"
#include "support/Wait.h"
#include "update/FWWorkerThread.h"

namespace {

using namespace std::chrono_literals;

// Each test gets an updater with a worker but no device; a test that needs one calls plugFake().
class Modal : public ::testing::Test {
protected:
    FWUpdater updater;
    USBDevice* device = nullptr;

    void SetUp() override {
        ASSERT_NE(updater.mWindow, nullptr) << "the nib is missing from the test bundle";
        updater.mWorker = new FWWorkerThread(&updater);
        updater.mUpdating = true;  // detaches below leave the machine-wide flag alone
    }
    // Sets the device directly instead of going through an attach, so the status line keeps the
    // text the test gave it.
    void plugFake() {
        device = new USBDevice(0);
        device->retain();
        updater.mDevice = device;
    }
    // The whole text of the status line, past what the wrapper reads back.
    std::string status() {
        ControlID id = {ControlSignature("stxt"), 2};
        ControlRef control = nullptr;
        GetControlByID(updater.mWindow, &id, &control);
        char buffer[2048] = {0};
        Size size = 0;
        GetControlData(control, kControlEntireControlPart, kControlStaticTextTextTag, sizeof buffer - 1, buffer,
                       &size);
        return std::string(buffer, static_cast<size_t>(size));
    }
};

// The call runs on the test's own thread, so it has to return without anyone ending the wait.
TEST_F(Modal, UnplugWaitWithoutDeviceEndsAtOnce) {
    updater.mStatusText.SetWindowText("before");
    updater.callDoModalMessage("Failed updating firmware. Unplug the device now.", true);
    EXPECT_EQ(status(), "before");
}

// The message goes to the control whole, all 400 characters, but the text to put back was read
// through the wrapper. Of the 300 characters saved, 255 return.
TEST_F(Modal, LongMessageShownWholeSavedTextCutTo255) {
    std::string saved(300, 's');
    std::string message(400, 'm');
    updater.mStatusText.SetWindowText(saved.c_str());
    plugFake();
    // The call blocks until the detach below, so it needs a thread of its own while this one
    // watches the status line.
    std::thread wait([&] { updater.callDoModalMessage(message.c_str(), true); });
    EXPECT_TRUE(kv30test::waitUntil([&] { return status() == message; }));
    updater.onDeviceDetached(device);
    wait.join();
    EXPECT_EQ(status(), saved.substr(0, 255));
}

TEST_F(Modal, UnplugDuringOKWaitDoesNotEndIt) {
    updater.mStatusText.SetWindowText("KV-30 - version 1.00(kB) connected");
    plugFake();
    // Set beforehand so that its fall to false shows the wait has begun and cleared it. A press
    // made before that point could be wiped out, and the join below would then never return.
    globOKPressed = true;
    std::thread wait([&] { updater.callDoModalMessage("question", false); });
    ASSERT_TRUE(kv30test::waitUntil([&] { return status() == "question" && !globOKPressed; }));
    updater.onDeviceDetached(device);
    EXPECT_EQ(status(), "Device not detected.");
    // Gives a wait that ended wrongly time to put the saved text back, which the next check would
    // notice.
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(status(), "Device not detected.") << "the wait goes on";
    globOKPressed = true;
    wait.join();
    EXPECT_EQ(status(), "KV-30 - version 1.00(kB) connected") << "the saved text overwrites the detach's";
}

}  // namespace
