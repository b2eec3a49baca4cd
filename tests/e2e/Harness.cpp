/*
 * Starts the updater as a child process with a temporary folder of its own, and turns the text
 * lines it writes there into a window state that tests can wait on. The constructor makes the
 * folder and the command FIFO, startUpdater forks the program, send writes commands, and the
 * waiting methods poll readLines until a predicate holds. The process methods share mExitCode: -2
 * means no exit has been collected yet, and updaterRunning or waitExit replaces it. runProgram is
 * separate from the session and runs short-lived tools such as ipcs.
 */
#include "Harness.h"

#include "support/HeadlessLines.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <sstream>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;
using kv30test::fields;

namespace e2e {

namespace {

using Clock = std::chrono::steady_clock;

// ipcsShowsFlag looks for this same key written out as text, so the two must change together.
constexpr int kFlagKey = 0x66777570;

// Runs in the forked child, so the test's own environment stays as it was. Later entries override
// earlier ones, and "NAME=" sets an empty value rather than unsetting the name.
void applyEnv(const std::vector<std::string>& env) {
    for (const std::string& kv : env) {
        std::size_t eq = kv.find('=');
        if (eq == std::string::npos) continue;
        setenv(kv.substr(0, eq).c_str(), kv.substr(eq + 1).c_str(), 1);
    }
}

[[noreturn]] void execArgv(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    // Reached only when execv fails. _exit skips the exit handlers and stdio buffers the child
    // inherited from the test process.
    _exit(127);
}

// A file that cannot be opened reads as an empty string.
std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace

// Collects both streams until each reaches end of file, then reaps the child. The exit code stays
// -1 when the pipes cannot be made.
ProgramResult runProgram(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                         Seconds bound) {
    ProgramResult result;
    int outPipe[2];
    int errPipe[2];
    if (pipe(outPipe) != 0 || pipe(errPipe) != 0) return result;
    pid_t pid = fork();
    if (pid == 0) {
        dup2(outPipe[1], 1);
        dup2(errPipe[1], 2);
        close(outPipe[0]);
        close(errPipe[0]);
        close(outPipe[1]);
        close(errPipe[1]);
        applyEnv(env);
        execArgv(argv);
    }
    // The parent must drop its write ends, or the reads below would never see end of file and the
    // loop would run to the bound.
    close(outPipe[1]);
    close(errPipe[1]);
    auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(bound);
    // Both pipes are polled together, so a child that fills one while the other is quiet does not
    // block.
    pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
    int open = 2;
    bool killed = false;
    while (open > 0) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) {
            kill(pid, SIGKILL);
            killed = true;
            break;
        }
        // A timeout or an interrupted poll goes back to the deadline check, which decides whether
        // to kill.
        if (poll(fds, 2, static_cast<int>(left)) <= 0) continue;
        for (int i = 0; i < 2; ++i) {
            // A closed pipe may report POLLHUP alone; it still has to be read to get the 0 that
            // ends it.
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP))) continue;
            char buf[4096];
            ssize_t n = read(fds[i].fd, buf, sizeof buf);
            if (n <= 0) {
                close(fds[i].fd);
                // poll skips negative descriptors, so the finished stream stays in the array
                // without waking the loop.
                fds[i].fd = -1;
                --open;
            } else {
                (i == 0 ? result.out : result.err).append(buf, static_cast<std::size_t>(n));
            }
        }
    }
    for (pollfd& p : fds) {
        if (p.fd >= 0) close(p.fd);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    if (!killed && WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
    return result;
}

// An unknown id gives a shared default control, so status() is empty before the first status line
// arrives.
const Control& WindowState::control(const std::string& id) const {
    static const Control none;
    auto it = controls.find(id);
    return it == controls.end() ? none : it->second;
}

bool WindowState::sawStatus(const std::string& text) const {
    for (const std::string& s : statusHistory) {
        if (s == text) return true;
    }
    return false;
}

// Empty when first was never shown. Only the first waiting text is looked at, and only when
// "Device not detected." comes directly after it: A, waiting, not detected, B becomes A, not
// detected, waiting, B.
std::vector<std::string> WindowState::statusesFrom(const std::string& first) const {
    std::vector<std::string> seen(std::find(statusHistory.begin(), statusHistory.end(), first), statusHistory.end());
    auto waiting = std::find(seen.begin(), seen.end(), "wait for device attaching...");
    if (waiting != seen.end() && waiting + 1 != seen.end() && waiting[1] == "Device not detected.")
        std::iter_swap(waiting, waiting + 1);
    return seen;
}

Session::Session() {
    char templ[] = "/tmp/kv30-e2e-XXXXXX";
    char* made = mkdtemp(templ);
    if (made == nullptr) {
        ADD_FAILURE() << "mkdtemp: " << std::strerror(errno);
        return;
    }
    mDir = made;
    mSysroot = mDir + "/root";
    fs::path plist = fs::path(mSysroot) / "System/Library/Extensions/MERILO_KV30.kext/Contents/Info.plist";
    fs::create_directories(plist.parent_path());
    std::ofstream(plist) << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
                            "\t<key>ZXModuleVersionString</key>\n\t<string>2.0</string>\n</dict>\n</plist>\n";
    mkfifo(file("in").c_str(), 0600);
}

// The updater is stopped before its standard error is read, so the text is final. A process
// already reaped is not signalled, since its pid may belong to another by then.
Session::~Session() {
    if (mUpdater > 0 && mExitCode == -2) {
        kill(mUpdater, SIGKILL);
        waitpid(mUpdater, nullptr, 0);
    }
    std::string err = slurp(file("stderr"));
    // A sanitizer report fails the test even when all its other expectations held.
    for (const char* report : {"ThreadSanitizer", "AddressSanitizer", "LeakSanitizer", "runtime error:"}) {
        EXPECT_EQ(err.find(report), std::string::npos) << "the updater's standard error:\n" << err;
    }
    if (::testing::Test::HasFailure()) {
        std::fprintf(stderr, "--- updater stdout ---\n%s--- front lines ---\n", updaterStdout().c_str());
        for (const std::string& l : mWindow.lines) std::fprintf(stderr, "%s\n", l.c_str());
    }
    std::error_code ignored;
    if (!mDir.empty()) fs::remove_all(mDir, ignored);
    // System V shared memory outlives its creator, and a killed updater cannot remove its own
    // segment.
    removeFlag();
}

std::string Session::plug(const std::vector<std::string>& options) {
    return std::to_string(mKernel.plug(options));
}

void Session::startUpdater(const std::vector<std::string>& extraEnv) {
    std::vector<std::string> env = kernelEnv();
    env.insert(env.end(), {"KV30_FRONT=headless", "KV30_HEADLESS_OUT=" + file("out"),
                           "KV30_HEADLESS_IN=" + file("in")});
    // Extra entries come last so that they win: the desktop tests pass "KV30_FRONT=" to replace
    // the headless setting above.
    env.insert(env.end(), extraEnv.begin(), extraEnv.end());
    std::string outPath = file("stdout");
    std::string errPath = file("stderr");
    mUpdater = fork();
    if (mUpdater == 0) {
        int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int in = open("/dev/null", O_RDONLY);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        applyEnv(env);
        execArgv({mProgram});
    }
    mExitCode = -2;
}

// A negative size removes the resource and its checksum file; 0 leaves an empty resource. When
// resizing, the checksum file stays unchanged.
void Session::startUpdaterWithResource(long bytes) {
    startUpdaterWithBundle([bytes](const std::string& resources) {
        fs::path resource = fs::path(resources) / "kv30_v101.bin";
        if (bytes < 0) {
            fs::remove(resource);
            fs::remove(resources + "/kv30_v101.bin.sha256");
        } else {
            fs::resize_file(resource, static_cast<std::uintmax_t>(bytes));
        }
    });
}

void Session::startUpdaterWithBundle(const std::function<void(const std::string&)>& edit,
                                     const std::vector<std::string>& extraEnv) {
    fs::path original = fs::path(FWUPDATER).parent_path().parent_path().parent_path();
    fs::path copy = fs::path(mDir) / "FWUpdater.app";
    // fs::copy reports an error on files that already exist, so a copy from an earlier call has to
    // go first.
    fs::remove_all(copy);
    fs::copy(original, copy, fs::copy_options::recursive);
    edit((copy / "Contents/Resources").string());
    mProgram = (copy / "Contents/MacOS/FWUpdater").string();
    startUpdater(extraEnv);
}

// Also collects the exit: the first call after the process ends reaps it and stores its code, or
// -1 if a signal ended it. Later calls return false without waiting again.
bool Session::updaterRunning() {
    if (mUpdater <= 0 || mExitCode != -2) return false;
    int status = 0;
    pid_t r = waitpid(mUpdater, &status, WNOHANG);
    if (r == 0) return true;
    mExitCode = (r == mUpdater && WIFEXITED(status)) ? WEXITSTATUS(status) : -1;
    return false;
}

void Session::send(const std::string& line) {
    // Without a reader, a non-blocking open for writing fails at once instead of hanging, so the
    // updater must have opened its end before a command is sent.
    int fd = open(file("in").c_str(), O_WRONLY | O_NONBLOCK);
    ASSERT_GE(fd, 0) << "the updater does not read its commands: " << std::strerror(errno);
    std::string text = line + "\n";
    ASSERT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    close(fd);
}

void Session::signal(int signo) {
    if (updaterRunning()) kill(mUpdater, signo);
}

int Session::waitExit(Seconds bound) {
    if (!kv30test::waitUntil([&] { return !updaterRunning(); }, bound)) {
        kill(mUpdater, SIGKILL);
        waitpid(mUpdater, nullptr, 0);
        mExitCode = -1;
        ADD_FAILURE() << "the updater did not exit in time";
    }
    // Picks up lines written between the last poll and the exit.
    readLines();
    return mExitCode;
}

// Continues from the byte offset of the last read. A line still lacking its newline waits in
// mPartial until a later call brings the rest.
void Session::readLines() {
    std::ifstream in(file("out"), std::ios::binary);
    if (!in) return;
    in.seekg(mOutOffset);
    std::string chunk((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    mOutOffset += static_cast<long>(chunk.size());
    mPartial += chunk;
    std::size_t nl;
    while ((nl = mPartial.find('\n')) != std::string::npos) {
        std::string line = mPartial.substr(0, nl);
        mPartial.erase(0, nl + 1);
        mWindow.lines.push_back(line);
        if (line.rfind("window ", 0) == 0) {
            auto f = fields(line, 7);
            mWindow.title = f["title"];
            mWindow.windowVisible = f["visible"] == "1";
        } else if (line.rfind("control ", 0) == 0) {
            std::size_t space = line.find(' ', 8);
            // The id starts after the 8 characters of "control ". In "control stxt:2 visible=1"
            // the next space is at 14, so 14 - 8 = 6 characters give "stxt:2".
            std::string id = line.substr(8, space - 8);
            auto f = fields(line, space);
            Control& c = mWindow.controls[id];
            int oldValue = c.value;
            c.visible = f["visible"] == "1";
            c.enabled = f["enabled"] == "1";
            c.value = std::atoi(f["value"].c_str());
            c.minimum = std::atoi(f["min"].c_str());
            c.maximum = std::atoi(f["max"].c_str());
            c.text = f["text"];
            // A line repeats the control's text even if only another field changed, so equal
            // neighbours are stored once.
            if (id == "stxt:2" && (mWindow.statusHistory.empty() || mWindow.statusHistory.back() != c.text)) {
                mWindow.statusHistory.push_back(c.text);
            }
            // The first value is kept even if it equals the default 0; after that only changes
            // count, so 0, 0, 3 is stored as 0, 3.
            if (id == "prgb:4" && (mWindow.progressHistory.empty() || c.value != oldValue)) {
                mWindow.progressHistory.push_back(c.value);
            }
        }
    }
}

bool Session::waitFor(const std::function<bool(const WindowState&)>& pred, Seconds bound) {
    return kv30test::waitUntil([&] {
        readLines();
        return pred(mWindow);
    }, bound);
}

// Waits for the opposite of pred, so running out of time is the success here.
bool Session::holdsFor(const std::function<bool(const WindowState&)>& pred, Seconds bound) {
    return !waitFor([&](const WindowState& w) { return !pred(w); }, bound);
}

// Compares only the latest status after each read. A text replaced between two polls is missed
// here, but sawStatus finds it in the history.
bool Session::waitForStatus(const std::string& text, Seconds bound) {
    bool ok = waitFor([&](const WindowState& w) { return w.status() == text; }, bound);
    EXPECT_TRUE(ok) << "status never became \"" << text << "\"; it is \"" << mWindow.status() << "\"";
    return ok;
}

// The reference is to the live state, so later reads change what the caller holds.
const WindowState& Session::window() {
    readLines();
    return mWindow;
}

std::string Session::updaterStdout() const { return slurp(file("stdout")); }

std::string Session::updaterStderr() const { return slurp(file("stderr")); }

std::string Session::bundleImage() {
    std::string resource = slurp(fs::path(FWUPDATER).parent_path().parent_path() / "Resources" / "kv30_v101.bin");
    // The image follows the first 8 bytes. The size check keeps substr from throwing on a shorter
    // or missing resource.
    return resource.size() >= 8 ? resource.substr(8, 6144) : std::string();
}

// Takes two listings: the first maps the key to a segment id, the second maps that id to the pid
// of its creator.
bool ipcsShowsFlag(pid_t creator) {
    // ipcs -m: key shmid owner perms bytes nattch; ipcs -mp: shmid owner cpid lpid
    std::istringstream keys(runProgram({"/usr/bin/ipcs", "-m"}).out);
    std::string line;
    std::string shmid;
    while (std::getline(keys, line)) {
        std::istringstream words(line);
        std::string key;
        words >> key;
        if (key == "0x66777570") words >> shmid;
    }
    if (shmid.empty()) return false;
    if (creator < 0) return true;
    std::istringstream pids(runProgram({"/usr/bin/ipcs", "-m", "-p"}).out);
    while (std::getline(pids, line)) {
        std::istringstream words(line);
        std::string id, owner;
        long cpid = 0;
        words >> id >> owner >> cpid;
        if (id == shmid) return cpid == creator;
    }
    return false;
}

int fwupdaterActive() { return runProgram({FWUPDATER_ACTIVE}).exitCode; }

void removeFlag() {
    // With size 0 and no flags, shmget only looks up an existing segment and creates none.
    int id = shmget(kFlagKey, 0, 0);
    if (id != -1) shmctl(id, IPC_RMID, nullptr);
}

}  // namespace e2e
