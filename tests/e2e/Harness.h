// Drives the built updater end to end: a simulated kernel of the test's own,
// the updater on the headless front, its window state read back from the
// front's lines. Every wait is bounded.
#pragma once

#include "support/SimKernel.h"
#include "support/Wait.h"

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace e2e {

using kv30test::Seconds;

struct ProgramResult {
    int exitCode = -1;  // -1: killed by the bound, or by a signal
    std::string out;
    std::string err;
};

// Runs argv[0] with the extra environment, killed after the bound.
ProgramResult runProgram(const std::vector<std::string>& argv, const std::vector<std::string>& env = {},
                         Seconds bound = Seconds(10));

struct Control {
    bool visible = false;
    bool enabled = false;
    int value = 0;
    int minimum = 0;
    int maximum = 0;
    std::string text;
};

// The window as the headless front last described it, and its history.
struct WindowState {
    std::string title;
    bool windowVisible = false;
    std::map<std::string, Control> controls;      // by "stxt:2", "push:3" ...
    std::vector<std::string> statusHistory;       // every status text, in order
    std::vector<int> progressHistory;             // every progress value, in order
    std::vector<std::string> lines;               // every line

    const Control& control(const std::string& id) const;
    const std::string& status() const { return control("stxt:2").text; }
    bool sawStatus(const std::string& text) const;
    // The status texts from the first time `first` was shown on. After a
    // re-enumeration the removal handler clears the device before it says
    // "Device not detected.", so the worker, waiting for exactly that, may
    // say "wait for device attaching..." first; that pair is put in the
    // handler's order.
    std::vector<std::string> statusesFrom(const std::string& first) const;
};

class Session {
public:
    Session();
    ~Session();

    // A control command to the session's kernel; fails the test unless it exits 0.
    std::string sim(const std::vector<std::string>& words) { return mKernel.must(words); }
    // Plugs a device and returns its id.
    std::string plug(const std::vector<std::string>& options = {});

    void startUpdater(const std::vector<std::string>& extraEnv = {});
    // The next startUpdater runs this program instead of the built one.
    void useProgram(const std::string& path) { mProgram = path; }
    // Runs a copy of the updater's bundle whose firmware resource holds only
    // its first bytes (none: no resource at all).
    void startUpdaterWithResource(long bytes);
    // Runs a copy of the updater's bundle after edit has changed its resource
    // folder.
    void startUpdaterWithBundle(const std::function<void(const std::string& resources)>& edit,
                                const std::vector<std::string>& extraEnv = {});
    bool updaterRunning();
    // Sends one command line to the headless front.
    void send(const std::string& line);
    void press(const std::string& controlID) { send("press " + controlID); }
    void signal(int signo);
    pid_t updaterPid() const { return mUpdater; }
    // Waits until the updater exits; -1 when it had to be killed.
    int waitExit(Seconds bound = Seconds(20));

    // Reads new lines until pred holds; false when the bound passed.
    bool waitFor(const std::function<bool(const WindowState&)>& pred, Seconds bound = Seconds(10));
    bool waitForStatus(const std::string& text, Seconds bound = Seconds(10));
    // Reads new lines for the whole bound; false as soon as pred stops
    // holding. For what must not happen where no later event shows it.
    bool holdsFor(const std::function<bool(const WindowState&)>& pred, Seconds bound);
    const WindowState& window();
    std::string updaterStdout() const;
    std::string updaterStderr() const;

    // What the updater needs to find this session's kernel and driver.
    std::vector<std::string> kernelEnv() const {
        return {"KV30_SIM_SOCKET=" + mKernel.socketPath(), "KV30_SYSROOT=" + mSysroot};
    }
    const std::string& dir() const { return mDir; }
    std::string file(const std::string& name) const { return mDir + "/" + name; }
    // The active firmware of a device, 6144 bytes.
    std::string dump(const std::string& device) { return mKernel.dump(std::stoul(device)); }
    static std::string bundleImage();  // the image inside the updater's resource

private:
    void readLines();

    kv30test::SimKernel mKernel;
    std::string mDir;
    std::string mSysroot;
    std::string mProgram = FWUPDATER;
    pid_t mUpdater = -1;
    int mExitCode = -2;
    long mOutOffset = 0;
    std::string mPartial;
    WindowState mWindow;
};

// Whether the presence flag's segment exists, as ipcs shows it in the test's
// own IPC namespace; with a creator, only a segment that process created counts.
bool ipcsShowsFlag(pid_t creator = -1);
// fwupdater-active's exit code (0: an updater runs).
int fwupdaterActive();
void removeFlag();

}  // namespace e2e
