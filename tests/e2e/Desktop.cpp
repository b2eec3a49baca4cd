/*
 * Gives a test a private screen and session bus, and ways to look at what a program shows there.
 * The constructor starts Xvfb and dbus-daemon, learns the display number and bus address from
 * them, and hands both to child programs through env() and to this process through its
 * environment. Windows are found and captured with command-line tools, and the captures are
 * searched for a reference picture pixel by pixel. Widgets are read separately, over the
 * accessibility bus. The destructor ends both servers before it removes their runtime folder.
 */
#include "Desktop.h"

#include <atspi/atspi.h>
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <poll.h>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace e2e {

namespace {

using Clock = std::chrono::steady_clock;

// Starts argv in a process group of its own, with descriptor 3 the write
// end of a pipe, and reads one line from it within the bound.
pid_t spawnReporting(const std::vector<std::string>& argv, std::string& line, Seconds bound) {
    int report[2];
    // Without a pipe nothing is started: the result is -1 and line stays as it was. endGroup
    // accepts that value.
    if (pipe(report) != 0) return -1;
    pid_t pid = fork();
    if (pid == 0) {
        // The group's number equals the child's pid, which lets endGroup reach the child's own
        // children through the negative pid.
        setpgid(0, 0);
        dup2(report[1], 3);
        int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        dup2(null, 2);
        // Drops inherited descriptors, among them the pipe's original ends above 3. Descriptor 3
        // is then the child's only write end, so its exit shows up as end of file.
        for (int fd = 4; fd < 1024; ++fd) close(fd);
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execv(args[0], args.data());
        // _exit skips the exit handlers and buffered output copied from the parent by fork.
        _exit(127);
    }
    // The parent must give up its write end, or a child that dies early would never produce end of
    // file and the loop would wait out the whole bound.
    close(report[1]);
    auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(bound);
    pollfd p{report[0], POLLIN, 0};
    while (line.find('\n') == std::string::npos) {
        // Recomputed each round, so the bound covers the whole line and not each piece of it.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0 || poll(&p, 1, static_cast<int>(left)) <= 0) break;
        char buf[256];
        ssize_t n = read(report[0], buf, sizeof buf);
        if (n <= 0) break;
        line.append(buf, static_cast<std::size_t>(n));
    }
    close(report[0]);
    std::size_t nl = line.find('\n');
    // Only a finished line counts: "12" without its newline becomes an empty string, which callers
    // take as no report.
    line = nl == std::string::npos ? std::string() : line.substr(0, nl);
    return pid;
}

// Ends a process group: politely, then for good after a bound.
void endGroup(pid_t leader) {
    // Negating a failed start's -1 would signal process 1, and 0 would signal the caller's own
    // group.
    if (leader <= 0) return;
    kill(-leader, SIGTERM);
    // waitpid gives 0 while the leader still runs. Its pid, or -1 if there is nothing to wait for,
    // ends the wait.
    if (!kv30test::waitUntil([&] { return waitpid(leader, nullptr, WNOHANG) != 0; }, Seconds(5))) {
        kill(-leader, SIGKILL);
        waitpid(leader, nullptr, 0);
    }
    kill(-leader, SIGKILL);  // whatever the leader left behind
}

// Reads a binary PPM with 8-bit channels. Empty output, another format or too few pixel bytes give
// an empty Picture, so a failed capture needs no check by the caller.
Picture parsePpm(const std::string& data) {
    Picture p;
    std::istringstream in(data);
    std::string magic;
    int max = 0;
    in >> magic >> p.width >> p.height >> max;
    if (magic != "P6" || max != 255 || p.width <= 0 || p.height <= 0) return {};
    // Exactly one whitespace byte parts the header from the pixels. Skipping more could swallow
    // pixels whose value happens to be that of a blank.
    in.get();
    p.channels = 3;
    p.bytes = data.substr(static_cast<std::size_t>(in.tellg()));
    if (p.bytes.size() < static_cast<std::size_t>(p.width) * p.height * 3) return {};
    return p;
}

// Takes ownership of a GLib string and frees it; null becomes an empty string.
std::string take(gchar* text) {
    std::string s = text ? text : "";
    g_free(text);
    return s;
}

// Appends the node before its children, so the list is in depth-first order. The depth limit stops
// a tree that loops back on itself. Bus errors are not collected, and a missing interface leaves
// the matching fields at their defaults.
void walk(AtspiAccessible* node, std::vector<Accessible>& out, int depth) {
    if (!node || depth > 32) return;
    Accessible a;
    a.role = take(atspi_accessible_get_role_name(node, nullptr));
    a.name = take(atspi_accessible_get_name(node, nullptr));
    a.description = take(atspi_accessible_get_description(node, nullptr));
    if (AtspiValue* value = atspi_accessible_get_value_iface(node)) {
        a.value = atspi_value_get_current_value(value, nullptr);
        g_object_unref(value);
    }
    if (AtspiComponent* component = atspi_accessible_get_component_iface(node)) {
        if (AtspiRect* r = atspi_component_get_extents(component, ATSPI_COORD_TYPE_WINDOW, nullptr)) {
            a.x = r->x;
            a.y = r->y;
            a.width = r->width;
            a.height = r->height;
            g_free(r);
        }
        g_object_unref(component);
    }
    if (AtspiStateSet* states = atspi_accessible_get_state_set(node)) {
        a.sensitive = atspi_state_set_contains(states, ATSPI_STATE_SENSITIVE);
        a.showing = atspi_state_set_contains(states, ATSPI_STATE_SHOWING);
        a.expanded = atspi_state_set_contains(states, ATSPI_STATE_EXPANDED);
        g_object_unref(states);
    }
    out.push_back(a);
    gint n = atspi_accessible_get_child_count(node, nullptr);
    for (gint i = 0; i < n; ++i) {
        AtspiAccessible* child = atspi_accessible_get_child_at_index(node, i, nullptr);
        walk(child, out, depth + 1);
        if (child) g_object_unref(child);
    }
}

}  // namespace

Desktop::Desktop() {
    // The accessibility bus keeps its socket there, named by display number.
    char runtime[] = "/tmp/kv30-desktop-XXXXXX";
    if (mkdtemp(runtime)) mRuntimeDir = runtime;
    // Set before the servers start, because they inherit this environment.
    setenv("XDG_RUNTIME_DIR", mRuntimeDir.c_str(), 1);
    std::string display;
    // Xvfb picks a free display itself and writes its number to descriptor 3, so parallel runs do
    // not collide. A report of 5 becomes ":5".
    mServer = spawnReporting({XVFB, "-displayfd", "3", "-screen", "0", "1024x768x24", "-nolisten", "tcp"}, display,
                             Seconds(10));
    EXPECT_FALSE(display.empty()) << "Xvfb reported no display";
    mDisplay = ":" + display;
    // With --nofork the daemon stays the process that was started, so mBus remains the right pid
    // to end.
    mBus = spawnReporting({DBUS_DAEMON, "--session", "--nofork", "--nopidfile", "--print-address=3"}, mBusAddress,
                          Seconds(10));
    EXPECT_FALSE(mBusAddress.empty()) << "dbus-daemon reported no address";
    // For this process's own accessibility reader.
    setenv("DISPLAY", mDisplay.c_str(), 1);
    setenv("DBUS_SESSION_BUS_ADDRESS", mBusAddress.c_str(), 1);
}

Desktop::~Desktop() {
    endGroup(mBus);
    endGroup(mServer);
    // The error code keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    if (!mRuntimeDir.empty()) std::filesystem::remove_all(mRuntimeDir, ignored);
}

std::vector<std::string> Desktop::env() const {
    return {"DISPLAY=" + mDisplay, "DBUS_SESSION_BUS_ADDRESS=" + mBusAddress, "XDG_RUNTIME_DIR=" + mRuntimeDir};
}

ProgramResult Desktop::xdotool(const std::vector<std::string>& words) {
    std::vector<std::string> argv = {XDOTOOL};
    argv.insert(argv.end(), words.begin(), words.end());
    return runProgram(argv, env(), Seconds(10));
}

// Returns 0 if no visible window has the title within the bound. xdotool takes a regular
// expression, so special characters are escaped and both ends anchored: "A (1)" becomes "^A
// \(1\)$" and does not match a longer title.
unsigned long Desktop::waitWindow(const std::string& title, Seconds bound) {
    std::string pattern = "^";
    for (char c : title) {
        if (std::strchr("\\^$.|?*+()[]{}", c)) pattern += '\\';
        pattern += c;
    }
    pattern += '$';
    unsigned long window = 0;
    kv30test::waitUntil(
        [&] {
            ProgramResult r = xdotool({"search", "--onlyvisible", "--name", pattern});
            // With several matches strtoul stops at the first line's end, so the first one listed
            // is used.
            if (r.exitCode == 0 && !r.out.empty()) window = std::strtoul(r.out.c_str(), nullptr, 10);
            return window != 0;
        },
        bound);
    return window;
}

Picture Desktop::capture(unsigned long window) {
    std::vector<std::string> argv = {IMPORT, "-window", std::to_string(window), "-depth", "8", "ppm:-"};
    return parsePpm(runProgram(argv, env(), Seconds(10)).out);
}

// Captures afresh on each try. x and y hold a position only when the result is true, since the
// search also uses them as its loop counters.
bool Desktop::waitPicture(unsigned long window, const Picture& pattern, int& x, int& y, Seconds bound) {
    return kv30test::waitUntil([&] { return findPicture(capture(window), pattern, x, y); }, bound);
}

std::vector<Accessible> Desktop::accessibleTree(pid_t program) {
    // Initialized once per process, on the first call. The timeouts, in milliseconds, keep an
    // unresponsive program from blocking a test for good.
    static const bool ready = [] {
        atspi_set_timeout(2000, 5000);
        return atspi_init() >= 0;
    }();
    std::vector<Accessible> out;
    if (!ready) return out;
    AtspiAccessible* desktop = atspi_get_desktop(0);
    gint n = atspi_accessible_get_child_count(desktop, nullptr);
    for (gint i = 0; i < n; ++i) {
        AtspiAccessible* app = atspi_accessible_get_child_at_index(desktop, i, nullptr);
        // Other programs on the same bus are passed over; a program that has not registered yet
        // gives an empty list.
        if (app && static_cast<pid_t>(atspi_accessible_get_process_id(app, nullptr)) == program) walk(app, out, 0);
        if (app) g_object_unref(app);
    }
    g_object_unref(desktop);
    return out;
}

Picture readPng(const std::string& path) {
    ProgramResult size = runProgram({IDENTIFY, "-format", "%w %h", path});
    ProgramResult raw = runProgram({CONVERT, path, "-depth", "8", "rgba:-"});
    Picture p;
    std::istringstream(size.out) >> p.width >> p.height;
    p.channels = 4;
    p.bytes = raw.out;
    // Catches a failure of either tool: a 24 by 24 picture must come with exactly 2304 bytes.
    if (p.width <= 0 || p.height <= 0 || p.bytes.size() != static_cast<std::size_t>(p.width) * p.height * 4) return {};
    return p;
}

// Tries positions row by row from the top left and stops at the first exact match. The pattern
// needs four channels because its alpha is read; the picture needs only three.
bool findPicture(const Picture& picture, const Picture& pattern, int& x, int& y) {
    if (pattern.width <= 0 || pattern.height <= 0) return false;
    // The pattern must fit entirely: 4 pixels wide in a picture of 10, x runs from 0 to 6.
    for (y = 0; y + pattern.height <= picture.height; ++y) {
        for (x = 0; x + pattern.width <= picture.width; ++x) {
            bool same = true;
            int opaque = 0;
            for (int py = 0; same && py < pattern.height; ++py) {
                for (int px = 0; same && px < pattern.width; ++px) {
                    const unsigned char* want = pattern.at(px, py);
                    // Only fully opaque pixels are compared, so blended edges may differ with the
                    // background.
                    if (want[3] != 255) continue;
                    const unsigned char* got = picture.at(x + px, y + py);
                    same = got[0] == want[0] && got[1] == want[1] && got[2] == want[2];
                    ++opaque;
                }
            }
            // Without the count a fully transparent pattern would match anywhere.
            if (same && opaque > 0) return true;
        }
    }
    return false;
}

}  // namespace e2e

// The accessibility library keeps what it read off the bus (names, states)
// in caches of its own that it never frees; the sanitizer's leak check
// would count them. Its allocations go through GLib's, which keeps no frame
// pointers: only the slow unwinder sees the library behind them.
extern "C" const char* __lsan_default_suppressions() { return "leak:libatspi.so\n"; }
// The sanitizer runtime looks these hooks up by their exact C names.
extern "C" const char* __asan_default_options() { return "fast_unwind_on_malloc=0"; }
