// A whole update in this process, on the updater's own window (the test runs
// inside a bundle that holds the nib and the firmware resource) against a
// simulated kernel of its own: every record the updater sends, in order,
// caught at the IOKit call; the pauses between them; every status text.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <string>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <thread>
#include <vector>

#include "app/FWUpdater.h"
#include "presence/fwupdate.h"
#include "support/DriverRecords.h"
#include "support/HeadlessLines.h"
#include "support/Hex.h"
#include "support/MethodCapture.h"
#include "support/SimKernel.h"
#include "support/Wait.h"
#include "update/FWWorkerThread.h"

using namespace kv30test;

namespace {

using Millis = std::chrono::duration<double, std::milli>;

constexpr int kBlocks = 96;
constexpr size_t kHeader = 8;
constexpr size_t kImage = 6144;
constexpr int kBlockSize = 64;
const std::string kConnected100 = "KV-30 - version 1.00(kA) connected";
const std::string kConnected101 = "KV-30 - version 1.01(kA) connected";
const std::string kSuccess = "Update to version 1.01 successful. Unplug the device now.";

// One expected call: a command code, or a control request with its fields.
struct Step {
    std::string name;
    uint32_t code = 34;
    ExpectedRequest request{};
    std::vector<uint8_t> answerData;  // for reads: the whole 64 bytes that must come back
};

Step command(const std::string& name, uint32_t code) { return {name, code, {}, {}}; }

Step versionRead() { return {"version read", 34, {0x80, 0x40, 0, 0x56, 0, 0, 3, {0, 0, 0}}, {}}; }

Step blockRead(int n, const std::vector<uint8_t>& block, const std::string& what)
{
    // What a read sends in its data area is whatever its buffer held; only the answer counts.
    return {what + " " + std::to_string(n), 34, {0x80, 0x40, 0, 0x55, 0, static_cast<uint32_t>(n), kBlockSize, {}},
            block};
}

Step blockWrite(int n, const std::vector<uint8_t>& block)
{
    return {"write " + std::to_string(n), 34, {0x00, 0x40, 0, 0x55, 0, static_cast<uint32_t>(n), kBlockSize, block}, {}};
}

// What a device's arrival sends: open, descriptor, driver version, then the
// preparation unless an update is running, then the version read.
std::vector<Step> arrival(bool updating)
{
    std::vector<Step> s = {command("driver version", 22), command("info text 0", 18), command("info text 1", 19),
                           command("info flag", 20),      command("descriptor", 21),  command("driver version", 22)};
    if (!updating)
        s.push_back(command("prepare", 33));
    for (const Step& v : {command("descriptor", 21), versionRead(), command("version text", 24)})
        s.push_back(v);
    return s;
}

// The status line's texts, in order, from the headless front's lines.
std::vector<std::string> statusTexts(const std::string& path)
{
    std::vector<std::string> texts;
    std::ifstream in(path);
    const std::string prefix = "control stxt:2 ";
    for (std::string line; std::getline(in, line);) {
        if (line.compare(0, prefix.size(), prefix) != 0)
            continue;
        texts.push_back(fields(line, prefix.size())["text"]);
    }
    return texts;
}

std::vector<uint8_t> bundleImage()
{
    std::ifstream in(std::string(SEQUENCE_BUNDLE) + "/Contents/Resources/kv30_v101.bin", std::ios::binary);
    std::vector<uint8_t> resource((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return resource.size() >= kHeader + kImage
               ? std::vector<uint8_t>(resource.begin() + kHeader, resource.begin() + kHeader + kImage)
               : std::vector<uint8_t>();
}

}  // namespace

TEST(UpdateSequence, WholeUpdateInTheOrderAndPaceOfItsSteps)
{
    SimKernel sim;
    const unsigned device = sim.plug();
    ASSERT_NE(device, 0u);
    sim.must({"config", "--return-delay", "200"});
    const std::vector<uint8_t> image = bundleImage();
    ASSERT_EQ(image.size(), kImage);

    const std::string lines = sim.dir() + "/front";
    setenv("KV30_HEADLESS_OUT", lines.c_str(), 1);
    MethodCapture capture;
    {
        FWUpdater updater;
        ASSERT_NE(updater.mWindow, nullptr) << "the nib is missing from the test bundle";
        updater.mWorker = new FWWorkerThread(&updater);
        ASSERT_TRUE(updater.OnInitDialog());
        ASSERT_NE(updater.mDevice.load(), nullptr);

        std::atomic<bool> ended{false};
        std::thread worker([&] {
            updater.OnButtonFlash();
            ended = true;
        });
        // When the sequence first shows that it saw the device go; looked
        // for on a thread of its own, so that the look is not the run loop's.
        std::atomic<bool> sawRemoval{false};
        std::chrono::steady_clock::time_point removalSeen;
        std::thread watcher([&] {
            const std::string text = "text=\"wait for device attaching...\"";
            for (std::string seen; !ended && !sawRemoval;) {
                std::ifstream in(lines);
                seen.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
                if (seen.find(text) != std::string::npos) {
                    removalSeen = std::chrono::steady_clock::now();
                    sawRemoval = true;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
        const bool succeeded = waitUntil([&] { return statusTexts(lines).back() == kSuccess; }, Seconds(40),
                                         Between::RunLoop);
        ASSERT_TRUE(sim.unplug(device));
        const bool finished = waitUntil([&] { return ended.load(); }, Seconds(10), Between::RunLoop);
        if (!finished)
            updater.mWindowClosed = true;
        worker.join();
        watcher.join();
        ASSERT_TRUE(sawRemoval);
        // The device goes as soon as it has answered the request; the
        // sequence looks every 20 ms, so it shows the wait for the return
        // within a few looks of that.
        const std::vector<MethodCall> done = capture.calls();
        const auto reenumerate = std::find_if(done.begin(), done.end(), [](const MethodCall& c) {
            return codeOf(c.in) == 34 && fieldOf(c.in, kDataFirst, "bRequest") == 0x52;
        });
        ASSERT_NE(reenumerate, done.end());
        const double noticed = Millis(removalSeen - reenumerate->at).count();
        EXPECT_GE(noticed, 0);
        EXPECT_LT(noticed, 80) << "the removal was seen " << noticed << " ms after the request";
        EXPECT_TRUE(succeeded);
        EXPECT_TRUE(finished);
        zxapiTerm();
    }
    const int flag = shmget(kFwUpdateShmKey, 0, 0);
    if (flag != -1)
        shmctl(flag, IPC_RMID, nullptr);

    // The steps as the update takes them.
    std::vector<Step> expected = arrival(false);
    const size_t prepared = expected.size();
    expected.push_back(command("prepare", 33));
    const auto block = [&](int n) {
        return std::vector<uint8_t>(image.begin() + kBlockSize * n, image.begin() + kBlockSize * (n + 1));
    };
    expected.push_back(blockRead(0, {}, "first read"));
    const size_t firstWrite = expected.size();
    for (int n = 0; n < kBlocks; ++n) {
        expected.push_back(blockWrite(n, block(n)));
        expected.push_back(blockRead(n, block(n), "read-back"));
    }
    const size_t firstVerify = expected.size();
    for (int n = 0; n < kBlocks; ++n)
        expected.push_back(blockRead(n, block(n), "verify"));
    const size_t commit = expected.size();
    expected.push_back({"commit", 34, {0x00, 0x00, 0, 0x0B, 0, 1, 0, std::vector<uint8_t>(128, 0)}, {}});
    expected.push_back({"re-enumerate", 34, {0x00, 0x40, 0, 0x52, 0, 0, 0, std::vector<uint8_t>(128, 0)}, {}});
    const size_t back = expected.size();
    // The sequence stops counting "updating" once it sees the device back,
    // while the arrival asks only after its first reads: whether the
    // arrival prepares the device depends on which thread gets there first.
    const std::vector<MethodCall> calls = capture.calls();
    const bool racedPrepare = calls.size() > back + 6 && codeOf(calls[back + 6].in) == 33;
    for (const Step& s : arrival(!racedPrepare))
        expected.push_back(s);
    const size_t secondPrepare = expected.size();
    for (const Step& s : {command("prepare", 33), command("descriptor", 21), versionRead(), command("version text", 24)})
        expected.push_back(s);

    std::string sent;
    for (const MethodCall& c : calls) {
        sent += " " + std::to_string(codeOf(c.in));
        if (codeOf(c.in) == 34)
            sent += ":" + std::to_string(fieldOf(c.in, kDataFirst, "bRequest"));
    }
    ASSERT_EQ(calls.size(), expected.size()) << "codes sent:" << sent;
    for (size_t i = 0; i < calls.size(); ++i) {
        const Step& step = expected[i];
        SCOPED_TRACE("call " + std::to_string(i) + ": " + step.name);
        ASSERT_EQ(calls[i].in.size(), kRecordSize);
        ASSERT_EQ(codeOf(calls[i].in), step.code);
        if (step.code == 34) {
            EXPECT_EQ(requestDifferences(calls[i].in, kDataFirst, step.request), "") << hexBytes(calls[i].in);
        }
        if (!step.answerData.empty()) {
            std::vector<uint8_t> read = dataOf(calls[i].out, kDataFirst);
            read.resize(kBlockSize);
            EXPECT_EQ(hexBytes(read), hexBytes(step.answerData));
        }
    }

    // Each pause at least as long as its step's.
    const auto gap = [&](size_t from, size_t to) { return Millis(calls[to].at - calls[from].at).count(); };
    EXPECT_GE(gap(prepared, prepared + 1), 500) << "after the preparation";
    for (size_t n = 0; n < kBlocks; ++n) {
        EXPECT_GE(gap(firstWrite + 2 * n - 1, firstWrite + 2 * n), 10) << "before write " << n;
        EXPECT_GE(gap(firstVerify + n - 1, firstVerify + n), 20) << "before verification read " << n;
    }
    EXPECT_GE(gap(commit, commit + 1), 96 * 62) << "the commit's 96 steps";
    // The wait starts once the device is back, a moment before its arrival's first call.
    EXPECT_GE(gap(back, secondPrepare), 450) << "before the second preparation";

    // The status line's texts. The removal handlers write "Device not
    // detected." from the main thread at times of their own; the rest is the
    // update's, in its order.
    std::vector<std::string> texts;
    for (const std::string& t : statusTexts(lines))
        if (t != "Device not detected." && (texts.empty() || texts.back() != t))
            texts.push_back(t);
    const std::vector<std::string> expectedTexts = {"",  // the nib's, when the window is shown
                                                    kConnected100,
                                                    kConnected100 + " - writing",
                                                    kConnected100 + " - verifying",
                                                    kConnected100,
                                                    kConnected100 + " - commit",
                                                    "Unplug the device now",
                                                    "wait for device attaching...",
                                                    kConnected101,
                                                    kSuccess,
                                                    kConnected101,
                                                    ""};
    EXPECT_EQ(texts, expectedTexts);
}
