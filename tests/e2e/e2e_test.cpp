#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <kv30/SocketPath.h>
#include <kv30/Wire.h>

#include "Harness.h"
#include "StatusTexts.h"

using namespace e2e::texts;
using e2e::Seconds;
using e2e::Session;
using e2e::WindowState;

namespace {

const char* kFlash = "push:3";
const char* kProgress = "prgb:4";
const char* kOK = "push:7";
const char* kExit = "push:10";

// An update takes about 9.5 s of fixed waits; the bounds leave room for
// sanitizer builds.
constexpr Seconds kUpdateBound(40);

class Updater : public ::testing::Test {
protected:
    Session s;
    std::string device;

    void startWithDevice(const std::vector<std::string>& plugOptions = {}, const std::string& connected = kConnected100) {
        device = s.plug(plugOptions);
        s.startUpdater();
        ASSERT_TRUE(s.waitForStatus(connected));
    }

    bool waitStatus(const std::string& text, Seconds bound = kUpdateBound) { return s.waitForStatus(text, bound); }

    bool waitProgressAtLeast(int value) {
        return s.waitFor([&](const WindowState& w) { return w.control(kProgress).value >= value; }, kUpdateBound);
    }

    // Presses Update with the device's requests traced; true once the
    // progress has reached value.
    bool tracedUpdateReaches(int value) {
        s.sim({"trace", "on"});
        s.press(kFlash);
        return waitProgressAtLeast(value);
    }

    // How the window and the flag stand once an update sequence has ended.
    void expectSequenceEnded() {
        ASSERT_TRUE(s.waitFor([](const WindowState& w) { return w.status().empty() && w.control(kExit).enabled; }))
            << "status \"" << s.window().status() << "\"";
        const WindowState& w = s.window();
        EXPECT_FALSE(w.control(kFlash).enabled);
        EXPECT_TRUE(w.control(kFlash).visible);
        EXPECT_FALSE(w.control(kOK).visible);
        EXPECT_EQ(e2e::fwupdaterActive(), 0) << "the presence flag is set at the end of every update";
    }

    // Closes the window and checks that the updater went away whole.
    void expectCleanShutdown() {
        if (s.updaterRunning()) s.send("close");
        EXPECT_EQ(s.waitExit(), 0);
        EXPECT_FALSE(e2e::ipcsShowsFlag(s.updaterPid())) << "the flag outlived the updater";
    }

    std::string trace() { return s.sim({"trace"}); }
    static bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }
    static int count(const std::string& text, const std::string& part) {
        int n = 0;
        for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
        return n;
    }
};

TEST_F(Updater, StartsWithThePluggedDevice) {
    startWithDevice();
    const WindowState& w = s.window();
    EXPECT_EQ(w.title, kTitle);
    EXPECT_TRUE(w.windowVisible);
    EXPECT_TRUE(w.control(kFlash).enabled);
    EXPECT_FALSE(w.control(kOK).visible);
    EXPECT_TRUE(w.control(kExit).enabled);
    EXPECT_FALSE(w.control("popb:5").visible);
    EXPECT_FALSE(w.control("push:6").enabled);
    EXPECT_EQ(w.control(kProgress).maximum, 96);
    EXPECT_EQ(e2e::fwupdaterActive(), 0);
    EXPECT_TRUE(e2e::ipcsShowsFlag());
    expectCleanShutdown();
}

// Without a readable firmware resource start-up stops: the plain title, no
// flag, no event loop, and the worker thread is stopped before the end.
TEST_F(Updater, StartWithoutUsableFirmwareResourceQuits) {
    struct Case {
        long bytes;
        bool diagnostic;
    };
    for (const Case& c : {Case{-1, false}, Case{6151, true}, Case{0, true}}) {
        Session run;
        run.plug();
        run.startUpdaterWithResource(c.bytes);
        EXPECT_EQ(run.waitExit(Seconds(10)), 1) << c.bytes;
        const WindowState& w = run.window();
        EXPECT_EQ(w.title, "KV-30 Firmware Updater") << c.bytes;
        EXPECT_NE(w.status(), kConnected100);
        EXPECT_FALSE(e2e::ipcsShowsFlag(run.updaterPid()));
        std::string out = run.updaterStdout();
        EXPECT_FALSE(has(out, "fwupdateRegister")) << out;
        std::string err = run.updaterStderr();
        EXPECT_EQ(has(err, "kv30_v101.bin is too short"), c.diagnostic) << c.bytes << ": " << err;
    }
}

// A resource that is not the one the build made stops start-up with one line
// before any device is opened, and a FIFO in its place does not hang it.
TEST_F(Updater, TamperedFirmwareResourceStopsStartUpBeforeTheDevice) {
    struct Case {
        const char* name;
        std::function<void(const std::string&)> edit;
        const char* line;
    };
    auto patch = [](long offset, char byte) {
        return [offset, byte](const std::string& resources) {
            std::fstream f(resources + "/kv30_v101.bin", std::ios::in | std::ios::out | std::ios::binary);
            f.seekp(offset);
            f.put(byte);
        };
    };
    auto digestAs = [patch](const std::function<void(const std::string& digest)>& replace) {
        return [patch, replace](const std::string& resources) {
            patch(8 + 4000, '\x5A')(resources);
            std::string digest = resources + "/kv30_v101.bin.sha256";
            std::string kept = resources + "/kept.sha256";
            std::rename(digest.c_str(), kept.c_str());
            replace(digest);
        };
    };
    const Case cases[] = {
        {"a flipped image byte", patch(8 + 4000, '\x5A'),
         "firmware resource kv30_v101.bin: does not match its digest kv30_v101.bin.sha256\n"},
        {"a flipped image byte, the digest gone", digestAs([](const std::string&) {}),
         "firmware resource kv30_v101.bin: its digest kv30_v101.bin.sha256 is missing\n"},
        {"a flipped image byte, the digest a dangling link",
         digestAs([](const std::string& digest) { ASSERT_EQ(symlink("/nonexistent/kv30.sha256", digest.c_str()), 0); }),
         "firmware resource kv30_v101.bin: its digest kv30_v101.bin.sha256 is a symbolic link\n"},
        {"the right digest behind a link",
         [](const std::string& resources) {
             std::string digest = resources + "/kv30_v101.bin.sha256";
             std::rename(digest.c_str(), (resources + "/kept.sha256").c_str());
             ASSERT_EQ(symlink("kept.sha256", digest.c_str()), 0);
         },
         "firmware resource kv30_v101.bin: its digest kv30_v101.bin.sha256 is a symbolic link\n"},
        {"a header of letters", patch(0, 'A'), "firmware resource kv30_v101.bin: its header is not a version\n"},
        {"a FIFO",
         [](const std::string& resources) {
             std::remove((resources + "/kv30_v101.bin").c_str());
             mkfifo((resources + "/kv30_v101.bin").c_str(), 0600);
         },
         "firmware resource kv30_v101.bin: not a regular file\n"},
    };
    for (const Case& c : cases) {
        Session run;
        run.plug();
        run.sim({"trace", "on"});
        run.startUpdaterWithBundle(c.edit);
        EXPECT_EQ(run.waitExit(Seconds(10)), 1) << c.name;
        EXPECT_EQ(run.updaterStderr(), c.line) << c.name;
        EXPECT_EQ(run.window().title, "KV-30 Firmware Updater") << c.name;
        EXPECT_FALSE(has(run.updaterStdout(), "fwupdateRegister")) << c.name;
        EXPECT_EQ(run.sim({"trace"}), "") << c.name << ": the device was touched";
    }
}

// Without a usable nib the updater runs on without a window, as it may, but
// says which nib failed and why, and the first stop signal still ends it the
// normal way: the flag withdrawn, the device made to re-enumerate and let go.
TEST_F(Updater, UnusableNibIsNamedAndAStopSignalEndsTheRun) {
    struct Case {
        const char* name;
        std::function<void(const std::string&)> edit;
        const char* why;
        int signo;
    };
    auto nib = [](const std::string& resources) { return resources + "/merilo_nib.nib"; };
    const Case cases[] = {
        {"missing", [&](const std::string& r) { std::remove(nib(r).c_str()); }, "not found in the application bundle",
         SIGTERM},
        {"empty", [&](const std::string& r) { std::ofstream(nib(r), std::ios::trunc); }, "the nib is empty", SIGINT},
        {"truncated",
         [&](const std::string& r) { std::filesystem::resize_file(nib(r), std::filesystem::file_size(nib(r)) / 2); },
         "XML: ", SIGTERM},
        {"without MainWindow",
         [&](const std::string& r) {
             std::ifstream in(nib(r));
             std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
             for (std::size_t at; (at = text.find("\"MainWindow\"")) != std::string::npos;)
                 text.replace(at, 12, "\"SideWindow\"");
             std::ofstream(nib(r), std::ios::trunc) << text;
         },
         "\"MainWindow\" is not in it", SIGINT},
        {"a directory",
         [&](const std::string& r) {
             std::remove(nib(r).c_str());
             std::filesystem::create_directory(nib(r));
         },
         "not a regular file", SIGTERM},
        {"a FIFO",
         [&](const std::string& r) {
             std::remove(nib(r).c_str());
             mkfifo(nib(r).c_str(), 0600);
         },
         "not a regular file", SIGINT},
    };
    for (const Case& c : cases) {
        Session run;
        std::string id = run.plug();
        run.sim({"trace", "on"});
        run.startUpdaterWithBundle(c.edit);
        ASSERT_TRUE(kv30test::waitUntil([&] { return has(run.sim({"trace"}), "bRequest=0x56"); }, Seconds(10)))
            << c.name << ": the device was never read";
        EXPECT_EQ(e2e::fwupdaterActive(), 0) << c.name;
        run.signal(c.signo);
        EXPECT_EQ(run.waitExit(Seconds(10)), 0) << c.name;
        std::string err = run.updaterStderr();
        EXPECT_TRUE(has(err, std::string("Carbon: nib merilo_nib.nib: ") + c.why)) << c.name << ": " << err;
        EXPECT_EQ(count(err, "\n"), 1) << c.name << ": " << err;
        EXPECT_NE(e2e::fwupdaterActive(), 0) << c.name;
        EXPECT_FALSE(e2e::ipcsShowsFlag(run.updaterPid())) << c.name;
        EXPECT_EQ(count(run.sim({"trace"}), "bRequest=0x52"), 1) << c.name << ": the device was not let go";
    }
}

// An updater killed outright leaves its segment behind, but no updater runs.
TEST_F(Updater, KilledUpdatersFlagReadsAsNoUpdater) {
    startWithDevice();
    EXPECT_EQ(e2e::fwupdaterActive(), 0);
    s.signal(SIGKILL);
    EXPECT_EQ(s.waitExit(Seconds(5)), -1);
    EXPECT_TRUE(e2e::ipcsShowsFlag(s.updaterPid()));
    EXPECT_EQ(e2e::fwupdaterActive(), 1);
}

TEST_F(Updater, FullUpdate) {
    startWithDevice();
    s.sim({"trace", "on"});
    s.press(kFlash);
    ASSERT_TRUE(waitStatus(kSuccess));
    EXPECT_EQ(s.dump(device), Session::bundleImage()) << "the device runs the carried image";

    const std::vector<std::string> expected = {
        kConnected100 + " - writing", kConnected100 + " - verifying", kConnected100,
        kConnected100 + " - commit", "Unplug the device now", kIdle, "wait for device attaching...",
        kConnected101, kSuccess};
    EXPECT_EQ(s.window().statusesFrom(expected.front()), expected);

    std::vector<int> positions = {0};
    for (int p = 1; p <= 191; ++p) positions.push_back(p);
    positions.push_back(288);
    for (int p = 193; p <= 288; ++p) positions.push_back(p);
    positions.push_back(0);
    EXPECT_EQ(s.window().progressHistory, positions);
    EXPECT_FALSE(s.window().control(kExit).enabled) << "exit stays disabled until the device is unplugged";

    s.sim({"unplug", device});
    expectSequenceEnded();
    EXPECT_EQ(s.window().statusHistory.back(), "");
    EXPECT_NE(s.updaterStdout().find("fwupdater 01000141"), std::string::npos) << "version read after return";
    EXPECT_EQ(count(trace(), "commit"), 1);
    expectCleanShutdown();
}

// Failures inside the write, read-back and verification passes: the image
// never becomes active, the update asks for the device to be unplugged.
struct PassFailure {
    const char* name;
    std::vector<std::string> fault;
    const char* diagnostic;           // the line the updater logs
    std::vector<int> progress;        // every progress position of the pass
    std::vector<std::string> traced;  // device calls that must have happened
    std::vector<std::string> absent;  // and those that must not
};

void PrintTo(const PassFailure& c, std::ostream* os) { *os << c.name; }

std::vector<int> upTo(int last, std::vector<int> tail) {
    std::vector<int> v;
    for (int p = 0; p <= last; ++p) v.push_back(p);
    v.insert(v.end(), tail.begin(), tail.end());
    return v;
}

class PassFailures : public Updater, public ::testing::WithParamInterface<PassFailure> {};

TEST_P(PassFailures, EndWithFailedUpdate) {
    const PassFailure& c = GetParam();
    startWithDevice();
    std::string before = s.dump(device);
    std::vector<std::string> fault = {"fault", "set", device};
    fault.insert(fault.end(), c.fault.begin(), c.fault.end());
    s.sim(fault);
    s.sim({"trace", "on"});
    s.press(kFlash);
    ASSERT_TRUE(waitStatus(kFailed));
    EXPECT_TRUE(has(s.updaterStdout(), std::string(c.diagnostic) + "\n")) << s.updaterStdout();
    EXPECT_EQ(s.window().progressHistory, c.progress);
    EXPECT_TRUE(s.window().sawStatus(kConnected100 + " - writing"));
    EXPECT_FALSE(s.window().sawStatus(kConnected100 + " - commit"));
    std::string calls = trace();
    for (const std::string& t : c.traced) EXPECT_TRUE(has(calls, t)) << t;
    for (const std::string& t : c.absent) EXPECT_FALSE(has(calls, t)) << t;
    EXPECT_FALSE(has(calls, "bRequest=0x52")) << "no re-enumeration after a failed pass";
    EXPECT_EQ(s.dump(device), before) << "the old image stays active";
    EXPECT_FALSE(s.window().control(kExit).enabled);

    s.sim({"unplug", device});
    expectSequenceEnded();
    expectCleanShutdown();
}

INSTANTIATE_TEST_SUITE_P(
    Table, PassFailures,
    ::testing::Values(
        PassFailure{"PreparationRefused", {"refuse-prepare"},
                    "The device is in use and cannot be updated.\r\nClose all other applications and retry the firmware update.",
                    {0}, {"PrepareFirmwareUpdate"}, {"USBRequest"}},
        PassFailure{"WriteFailsAtBlock5", {"fail-write", "5"}, "Write failed at address 0x0140.",
                    {0, 1, 2, 3, 4, 96, 0}, {"firmware write block 5"},
                    {"firmware read block 5", "block 6", "verification", "commit"}},
        PassFailure{"ReadBackDiffersAtBlock95", {"corrupt-readback", "95", "0"}, "Verify failed at address 0x17C0.",
                    upTo(96, {0}), {"firmware write block 95", "firmware read block 95 (read-back)"},
                    {"verification", "commit"}},
        PassFailure{"VerificationDiffersAtBlock3Byte10", {"corrupt-verify", "3", "10"},
                    "Verify failed at address 0x00CA.", upTo(98, {288, 0}),
                    {"firmware read block 3 (verification)"}, {"block 4 (verification)", "commit"}}),
    [](const ::testing::TestParamInfo<PassFailure>& info) { return std::string(info.param.name); });

// A device the image was not built for: another revision, or another model
// of the table. Each is shown as it is, and Update refuses before any request.
struct Unsuitable {
    const char* name;
    std::vector<std::string> plugOptions;
    std::string connected;
};
void PrintTo(const Unsuitable& u, std::ostream* os) { *os << u.name; }
class UnsuitableDevice : public Updater, public ::testing::WithParamInterface<Unsuitable> {};

TEST_P(UnsuitableDevice, IsRefusedBeforeAnyRequest) {
    startWithDevice(GetParam().plugOptions, GetParam().connected);
    std::string before = s.dump(device);
    s.sim({"trace", "on"});
    s.press(kOK);  // an OK before the question must not answer it
    s.press(kFlash);
    ASSERT_TRUE(waitStatus(kNotSuitable));
    ASSERT_TRUE(s.waitFor([](const WindowState& w) { return w.control(kOK).visible; }));
    EXPECT_FALSE(s.window().control(kFlash).visible);
    EXPECT_TRUE(s.holdsFor([](const WindowState& w) { return w.status() == kNotSuitable; }, Seconds(0.2)))
        << "the wait goes on until OK";
    s.press(kOK);
    ASSERT_TRUE(waitStatus(kFailed));
    EXPECT_TRUE(s.window().control(kFlash).visible);
    EXPECT_FALSE(s.window().control(kOK).visible);
    EXPECT_EQ(trace(), "") << "nothing at all was sent to the device";
    EXPECT_EQ(s.dump(device), before);
    s.sim({"unplug", device});
    expectSequenceEnded();
    expectCleanShutdown();
}

INSTANTIATE_TEST_SUITE_P(
    ImageIsForAKV30RevisionA, UnsuitableDevice,
    ::testing::Values(Unsuitable{"RevisionB", {"--revision", "B"}, "KV-30 - version 1.00(kB) connected"},
                      Unsuitable{"RevisionBeforeA", {"--revision", "@"}, "KV-30 - version 1.00(k@) connected"},
                      Unsuitable{"KV41", {"--model", "KV-41"}, "KV-41 - version 1.00(kA) connected"},
                      Unsuitable{"KV42", {"--model", "KV-42"}, "KV-42 - version 1.00(kA) connected"},
                      Unsuitable{"KV61", {"--model", "KV-61"}, "KV-61 - version 1.00(kA) connected"},
                      Unsuitable{"KV52", {"--model", "KV-52"}, "KV-52 - version 1.00(kA) connected"},
                      Unsuitable{"KV51", {"--model", "KV-51"}, "KV-51 - version 1.00(kA) connected"},
                      Unsuitable{"KV63", {"--model", "KV-63"}, "KV-63 - version 1.00(kA) connected"},
                      Unsuitable{"KV62", {"--model", "KV-62"}, "KV-62 - version 1.00(kA) connected"}),
    [](const ::testing::TestParamInfo<Unsuitable>& info) { return std::string(info.param.name); });

TEST_F(Updater, DeviceGoneBeforeCommit) {
    startWithDevice();
    s.sim({"trace", "on"});
    // prepare, the first read, 96 writes with their read-backs, 96 verification reads
    s.sim({"fault", "set", device, "vanish-after", "290"});
    s.press(kFlash);
    ASSERT_TRUE(waitStatus(kResetFailed));
    EXPECT_TRUE(s.window().control(kOK).visible);
    EXPECT_TRUE(s.window().sawStatus("wait for device attaching..."));
    std::string calls = trace();
    EXPECT_TRUE(has(calls, "firmware read block 95 (verification)"));
    EXPECT_FALSE(has(calls, "commit")) << "no commit reached the device";
    s.press(kOK);
    expectSequenceEnded();
    expectCleanShutdown();
}

TEST_F(Updater, DeviceComesBackTooLate) {
    startWithDevice();
    s.sim({"fault", "set", device, "return-late", "2500"});
    s.press(kFlash);
    ASSERT_TRUE(waitStatus(kResetFailed));
    // The device arrives during the OK wait; the wait goes on.
    ASSERT_TRUE(waitStatus(kConnected101, Seconds(10)));
    EXPECT_TRUE(s.holdsFor([](const WindowState& w) { return w.control(kOK).visible && !w.control(kExit).enabled; },
                           Seconds(0.2)))
        << "the OK wait ended without OK";
    EXPECT_EQ(s.dump(device), Session::bundleImage()) << "the commit made the new image active";
    s.press(kOK);
    ASSERT_TRUE(s.waitFor([](const WindowState& w) { return w.status().empty() && w.control(kExit).enabled; }));
    EXPECT_TRUE(s.window().control(kFlash).enabled) << "the device that came back was taken up";
    EXPECT_EQ(e2e::fwupdaterActive(), 0);
    expectCleanShutdown();
}

// Back on a version other than the image's, newer or older: only equality is success.
class ComesBackOnAnotherVersion : public Updater, public ::testing::WithParamInterface<const char*> {};

TEST_P(ComesBackOnAnotherVersion, EndsInUpdateFailed) {
    const std::string version = GetParam();
    startWithDevice();
    s.sim({"fault", "set", device, "return-version", version});
    s.press(kFlash);
    ASSERT_TRUE(waitStatus(kUpdateFailed));
    EXPECT_TRUE(s.window().sawStatus("KV-30 - version " + version + "(kA) connected"));
    EXPECT_FALSE(s.window().sawStatus(kSuccess));
    EXPECT_TRUE(has(s.sim({"list"}), version));
    s.sim({"unplug", device});
    expectSequenceEnded();
    expectCleanShutdown();
}

INSTANTIATE_TEST_SUITE_P(NewerAndOlder, ComesBackOnAnotherVersion, ::testing::Values("1.02", "0.99"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             return std::string(info.param[0] == '0' ? "Older" : "Newer");
                         });

// A device that is gone and back before the next look at it is still
// followed: the update goes on to its end instead of waiting for a removal
// it has missed.
TEST_F(Updater, DeviceBackBeforeTheNextPollIsFollowed) {
    startWithDevice();
    s.sim({"config", "--return-delay", "0"});
    s.press(kFlash);
    ASSERT_TRUE(waitStatus(kSuccess));
    EXPECT_EQ(s.dump(device), Session::bundleImage());
    s.sim({"unplug", device});
    expectSequenceEnded();
    expectCleanShutdown();
}

TEST_F(Updater, UnpluggedWhileWriting) {
    startWithDevice();
    ASSERT_TRUE(tracedUpdateReaches(20));
    s.sim({"unplug", device});
    expectSequenceEnded();
    EXPECT_TRUE(s.window().sawStatus(kFailed));
    EXPECT_FALSE(has(trace(), "commit"));
    EXPECT_TRUE(has(s.updaterStdout(), "failed at address")) << s.updaterStdout();
    expectCleanShutdown();
}

}  // namespace

namespace {

TEST_F(Updater, UnplugAndPlugWhileIdle) {
    startWithDevice();
    e2e::removeFlag();  // a removal outside an update sets the flag again
    s.sim({"unplug", device});
    ASSERT_TRUE(waitStatus(kIdle));
    EXPECT_FALSE(s.window().control(kFlash).enabled);
    EXPECT_EQ(s.window().control(kProgress).value, 0);
    EXPECT_EQ(e2e::fwupdaterActive(), 0);
    device = s.plug({"--firmware", "1.01"});
    ASSERT_TRUE(waitStatus(kConnected101));
    EXPECT_TRUE(s.window().control(kFlash).enabled);
    expectCleanShutdown();
}

int connectTo(const std::string& path) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    path.copy(addr.sun_path, sizeof addr.sun_path - 1);
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) return fd;
    close(fd);
    return -1;
}

// Connections that said hello, until the daemon at socket refuses one.
std::vector<int> fillDaemon(const std::string& socket) {
    namespace wire = kv30::wire;
    std::vector<uint8_t> hello;
    wire::HelloRequest h{wire::kMagic, wire::kProtocolVersion};
    wire::appendFrame(hello, static_cast<uint16_t>(wire::Type::Hello), 1, &h, sizeof h);
    std::vector<int> held;
    while (held.size() < 1024) {
        int fd = connectTo(socket);
        if (fd < 0) break;
        struct {
            wire::Header header;
            wire::HelloReply hello;
        } reply{};
        pollfd p{fd, POLLIN, 0};
        // A full daemon answers the hello with the reason, or closes.
        if (send(fd, hello.data(), hello.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(hello.size()) ||
            poll(&p, 1, 5000) != 1 || recv(fd, &reply, sizeof reply, MSG_WAITALL) != sizeof reply ||
            reply.hello.result != wire::ret::Success) {
            close(fd);
            break;
        }
        held.push_back(fd);
    }
    return held;
}

// A daemon whose connections are all taken when the updater starts: the
// device shows once one is free, seconds later.
TEST_F(Updater, DeviceShowsOnceTheFullDaemonTakesItsConnection) {
    device = s.plug();
    std::string socket = s.kernelEnv()[0].substr(std::string("KV30_SIM_SOCKET=").size());
    std::vector<int> held = fillDaemon(socket);
    ASSERT_LT(held.size(), 1024u) << "the daemon never refused a connection";
    s.startUpdater();
    ASSERT_TRUE(waitStatus(kIdle, Seconds(10)));
    EXPECT_FALSE(s.waitFor([](const WindowState& w) { return w.status() == kConnected100; }, Seconds(3)));
    for (int fd : held) close(fd);
    EXPECT_TRUE(waitStatus(kConnected100, Seconds(10)));
    expectCleanShutdown();
}

// A socket folder someone else could have made is not used, and the updater
// says why once instead of only showing no device.
TEST_F(Updater, AnUnsafeSocketFolderIsNamedOnceOnStderr) {
    std::string folder = s.file("shared");
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    ASSERT_EQ(chmod(folder.c_str(), 0755), 0);
    s.startUpdater({"KV30_SIM_SOCKET=" + folder + "/kernel.sock"});
    ASSERT_TRUE(waitStatus(kIdle, Seconds(10)));
    EXPECT_TRUE(s.holdsFor([](const WindowState& w) { return w.status() == kIdle; }, Seconds(2)))
        << "it keeps trying meanwhile";
    expectCleanShutdown();
    std::ifstream in(s.file("stderr"));
    std::string err((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(count(err, "\n"), 1) << err;
    EXPECT_TRUE(has(err, folder + " is open to other users")) << err;
}

TEST_F(Updater, SecondDeviceIsIgnored) {
    startWithDevice();
    auto firstShown = [](const WindowState& w) { return w.status() == kConnected100; };
    std::string second = s.plug({"--firmware", "1.01"});
    EXPECT_TRUE(s.holdsFor(firstShown, Seconds(0.4))) << "the registry's wait and then some";
    s.sim({"unplug", second});
    EXPECT_TRUE(s.holdsFor(firstShown, Seconds(0.3)));
    EXPECT_TRUE(s.window().control(kFlash).enabled);
    // The first one still updates.
    s.press(kFlash);
    ASSERT_TRUE(waitStatus(kSuccess));
    EXPECT_EQ(s.dump(device), Session::bundleImage());
    expectCleanShutdown();
}

TEST_F(Updater, UnsupportedProductIsDropped) {
    device = s.plug({"--product", "0x0999"});
    s.startUpdater();
    ASSERT_TRUE(s.waitFor([](const WindowState& w) { return w.title == kTitle; }));
    EXPECT_TRUE(s.holdsFor([](const WindowState& w) { return w.status() == kIdle && !w.control(kFlash).enabled; },
                           Seconds(0.4)));
    // Dropping it leaves the slot free for a supported one.
    std::string kv30 = s.plug();
    ASSERT_TRUE(waitStatus(kConnected100));
    expectCleanShutdown();
}

TEST_F(Updater, ExitAndFlashAreIgnoredDuringAnUpdate) {
    startWithDevice();
    ASSERT_TRUE(tracedUpdateReaches(10));
    s.send("command exit");
    s.send("command flsh");
    s.press(kExit);
    ASSERT_TRUE(waitStatus(kSuccess));
    EXPECT_TRUE(s.updaterRunning());
    // One pass prepares before writing and after the return, and the arrival
    // itself may prepare when it outruns the end of the wait for it.
    int prepares = count(trace(), "PrepareFirmwareUpdate");
    EXPECT_GE(prepares, 2);
    EXPECT_LE(prepares, 3) << "a second pass ran";
    EXPECT_EQ(count(trace(), "commit"), 1);
    s.sim({"unplug", device});
    expectSequenceEnded();
    s.send("command exit");
    EXPECT_EQ(s.waitExit(), 0);
    EXPECT_FALSE(e2e::ipcsShowsFlag(s.updaterPid()));
}

TEST_F(Updater, CloseWhileIdle) {
    startWithDevice();
    s.sim({"trace", "on"});
    s.send("close");
    EXPECT_EQ(s.waitExit(Seconds(5)), 0);
    EXPECT_FALSE(e2e::ipcsShowsFlag(s.updaterPid()));
    // Shutdown made the current device re-enumerate; it comes back as it was.
    EXPECT_EQ(count(trace(), "bRequest=0x52"), 1);
    ASSERT_TRUE(has(s.sim({"list"}), "1.00"));
    EXPECT_TRUE(has(s.updaterStdout(), "fwupdateUnRegister: error EINVAL, illegal address"))
        << "shutdown removed the flag, so the exit handler finds none";
}

// Closing the window, SIGTERM and SIGINT during the write all end the
// application once the update has given up; the old image stays.
class CloseDuringUpdate : public Updater, public ::testing::WithParamInterface<int> {};

TEST_P(CloseDuringUpdate, EndsTheApplication) {
    startWithDevice();
    std::string before = s.dump(device);
    ASSERT_TRUE(tracedUpdateReaches(20));
    if (GetParam() == 0) {
        s.send("close");
    } else {
        s.signal(GetParam());
    }
    EXPECT_EQ(s.waitExit(Seconds(15)), 0);
    EXPECT_FALSE(e2e::ipcsShowsFlag(s.updaterPid()));
    // A closed window draws nothing more; the log tells how the pass ended.
    EXPECT_TRUE(has(s.updaterStdout(), "Write failed at address")) << s.updaterStdout();
    EXPECT_FALSE(has(trace(), "commit"));
    EXPECT_EQ(s.dump(device), before);
}

INSTANTIATE_TEST_SUITE_P(Ways, CloseDuringUpdate, ::testing::Values(0, SIGTERM, SIGINT),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return std::string(info.param == 0 ? "Close" : info.param == SIGTERM ? "Sigterm" : "Sigint");
                         });

// A close during the commit steps outlives the close handler's wait: the
// application quits when the update ends.
TEST_F(Updater, CloseDuringCommitQuitsWhenTheUpdateEnds) {
    startWithDevice();
    s.press(kFlash);
    ASSERT_TRUE(waitStatus(kConnected100 + " - commit"));
    s.send("close");
    auto closed = std::chrono::steady_clock::now();
    EXPECT_EQ(s.waitExit(Seconds(20)), 0);
    EXPECT_GT(std::chrono::steady_clock::now() - closed, std::chrono::milliseconds(5200))
        << "the commit steps outlast the close handler's wait";
    EXPECT_FALSE(e2e::ipcsShowsFlag(s.updaterPid()));
    EXPECT_EQ(s.dump(device), Session::bundleImage()) << "the commit had been sent";
}

// A stop once the close handler has waited and left the program up is a
// first stop again: the handler is asked anew, and the program still ends
// its own way when the update does.
TEST_F(Updater, AStopAfterTheCloseHandlersWaitIsAFirstStopAgain) {
    startWithDevice();
    s.press(kFlash);
    ASSERT_TRUE(waitStatus(kConnected100 + " - commit"));
    s.signal(SIGINT);
    ASSERT_TRUE(s.waitFor([](const e2e::WindowState& w) { return !w.windowVisible; }));
    // Answered once the main thread is back in its loop, the handler's wait over.
    s.send("command swin");
    ASSERT_TRUE(s.waitFor([](const e2e::WindowState& w) {
        return std::find(w.lines.begin(), w.lines.end(), "ignored command swin reason=nowindow") != w.lines.end();
    }));
    ASSERT_TRUE(s.updaterRunning()) << "the update outlasts the close handler's wait";
    s.signal(SIGINT);
    EXPECT_EQ(s.waitExit(Seconds(20)), 0);
    EXPECT_FALSE(e2e::ipcsShowsFlag(s.updaterPid()));
    EXPECT_EQ(s.dump(device), Session::bundleImage()) << "the update went to its end";
}

}  // namespace
