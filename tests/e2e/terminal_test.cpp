// The updater on the terminal front, in a tmux of the test's own, read
// back from the screen.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "Harness.h"

using e2e::ProgramResult;
using e2e::Seconds;
using e2e::Session;

namespace {

const char* kTmux = "/usr/bin/tmux";

class Terminal : public ::testing::Test {
protected:
    Session s;
    std::string socket;

    void SetUp() override {
        if (access(kTmux, X_OK) != 0) GTEST_SKIP() << "tmux is not installed";
        socket = s.file("tmux");
    }
    void TearDown() override {
        if (!socket.empty()) tmux({"kill-server"});
    }
    ProgramResult tmux(std::vector<std::string> words) {
        words.insert(words.begin(), {kTmux, "-S", socket});
        return e2e::runProgram(words, {}, Seconds(10));
    }
    std::string screen() { return tmux({"capture-pane", "-p", "-t", "updater"}).out; }
    // The screen with its attributes as escape sequences.
    std::string painted() { return tmux({"capture-pane", "-p", "-e", "-t", "updater"}).out; }
    bool waitPainted(const std::string& text, Seconds bound = Seconds(5)) {
        return kv30test::waitUntil([&] { return painted().find(text) != std::string::npos; }, bound);
    }
    // Runs command in the pane "updater" of a fresh tmux server.
    void startPane(const std::string& command, int columns = 100, int rows = 32) {
        ASSERT_EQ(tmux({"new-session", "-d", "-s", "updater", "-x", std::to_string(columns), "-y",
                        std::to_string(rows), command}).exitCode, 0);
    }
    std::string updaterCommand(const std::string& env = "") {
        std::string command = "env -u DISPLAY -u WAYLAND_DISPLAY TERM=xterm " + env;
        for (const std::string& kv : s.kernelEnv()) command += " '" + kv + "'";
        return command + " '" + FWUPDATER + "'";
    }
    pid_t paneChild() {
        std::string shell = tmux({"display-message", "-p", "-t", "updater", "#{pane_pid}"}).out;
        return std::atoi(e2e::runProgram({"/usr/bin/pgrep", "-P", shell.substr(0, shell.find('\n'))}).out.c_str());
    }
    bool waitScreen(const std::string& text, Seconds bound = Seconds(15)) {
        return kv30test::waitUntil([&] { return screen().find(text) != std::string::npos; }, bound);
    }
};

TEST_F(Terminal, UpdateOnTheScreen) {
    std::string device = s.plug();
    startPane(updaterCommand() + "; echo updater-exit=$?; sleep 60");

    ASSERT_TRUE(waitScreen("KV-30 - version 1.00(kA) connected")) << screen();
    // The pane's shell runs the updater as its child.
    pid_t updater = paneChild();
    ASSERT_GT(updater, 0);
    EXPECT_TRUE(e2e::ipcsShowsFlag(updater));
    std::string first = screen();
    EXPECT_NE(first.find("KV-30 Firmware Updater 1.01 (kA)"), std::string::npos) << first;
    EXPECT_NE(first.find("Update"), std::string::npos) << first;
    EXPECT_NE(first.find("fwupdateRegister value successfully written"), std::string::npos)
        << "diagnostic lines stay readable beside the window\n" << first;

    tmux({"send-keys", "-t", "updater", "u"});
    ASSERT_TRUE(waitScreen("- writing", Seconds(5))) << screen();
    ASSERT_TRUE(waitScreen("Update to version 1.01 successful.", Seconds(40))) << screen();
    s.sim({"unplug", device});
    EXPECT_TRUE(kv30test::waitUntil([&] { return screen().find("Update to version 1.01 successful.") == std::string::npos; }))
        << screen();
    tmux({"send-keys", "-t", "updater", "q"});
    ASSERT_TRUE(waitScreen("updater-exit=0")) << screen();
    std::string last = screen();
    EXPECT_EQ(last.find("KV-30 Firmware Updater 1.01"), std::string::npos) << "the terminal is restored\n" << last;
    EXPECT_FALSE(e2e::ipcsShowsFlag(updater)) << "the flag outlived the updater";
}

// The focus leaves Update while there is no device, and comes back to it
// when the device arrives: Enter then updates instead of quitting.
TEST_F(Terminal, EnterAfterTheDeviceArrivesStartsTheUpdate) {
    startPane(updaterCommand("LANG=C.UTF-8") + "; echo updater-exit=$?; sleep 60");
    ASSERT_TRUE(waitScreen("Device not detected.")) << screen();
    ASSERT_TRUE(waitPainted("\033[1;7m[ Exit")) << screen();
    s.plug();
    ASSERT_TRUE(waitScreen("KV-30 - version 1.00(kA) connected")) << screen();
    EXPECT_TRUE(waitPainted("\033[1;7m[ Update")) << screen();
    tmux({"send-keys", "-t", "updater", "Enter"});
    EXPECT_TRUE(waitScreen("- writing", Seconds(5))) << screen();
    EXPECT_EQ(screen().find("updater-exit="), std::string::npos) << screen();
}

// The window's rows inside the frame, trimmed and joined by spaces: what a
// person reads there, whatever the wrapping.
std::string frameText(const std::string& screen) {
    std::string text;
    std::size_t at = 0;
    for (int row = 0; at < screen.size(); ++row) {
        std::size_t end = screen.find('\n', at);
        std::string line = screen.substr(at, end - at);
        at = end == std::string::npos ? screen.size() : end + 1;
        if (row == 0 || line.empty() || line[0] != 'x') continue;  // x: the frame's side in the line-drawing set
        std::size_t first = line.find_first_not_of(' ', 1);
        std::size_t last = line.find_last_not_of(" x");
        if (first != std::string::npos && last != std::string::npos && last >= first)
            text += (text.empty() ? "" : " ") + line.substr(first, last - first + 1);
    }
    return text;
}

// The status text wraps over the free rows of the frame at any size, the
// output area keeps its last line, and buttons show whether they can be
// pressed whatever the focus.
class TerminalSize : public Terminal, public ::testing::WithParamInterface<std::pair<int, int>> {
protected:
    bool framed(const std::string& text, Seconds bound) {
        return kv30test::waitUntil([&] { return frameText(screen()).find(text) != std::string::npos; }, bound);
    }
};

TEST_P(TerminalSize, StatusTextIsReadableWhole) {
    std::string device = s.plug();
    startPane(updaterCommand("LANG=C.UTF-8") + "; sleep 60", GetParam().first, GetParam().second);
    ASSERT_TRUE(waitScreen("KV-30 - version 1.00(kA)")) << screen();
    tmux({"send-keys", "-t", "updater", "u"});
    EXPECT_TRUE(framed("Update to version 1.01 successful. Unplug the device now.", Seconds(40))) << screen();
    // The output area shows at least the last line printed.
    std::string last = screen();
    EXPECT_NE(last.find("fwupdater 01000141"), std::string::npos) << last;
    // Unplugged, the update ends with Update disabled: the focus it had goes
    // to Exit, and Update is dimmed.
    s.sim({"unplug", device});
    EXPECT_TRUE(waitPainted("\033[1;7m[ Exit", Seconds(10))) << painted();
    EXPECT_NE(painted().find("\033[2m[ Update"), std::string::npos) << painted();
    tmux({"send-keys", "-t", "updater", "q"});
}

TEST_P(TerminalSize, NotSuitableIsReadableWhole) {
    s.plug({"--revision", "B"});
    startPane(updaterCommand("LANG=C.UTF-8") + "; sleep 60", GetParam().first, GetParam().second);
    ASSERT_TRUE(waitScreen("KV-30 - version 1.00(kB)")) << screen();
    tmux({"send-keys", "-t", "updater", "u"});
    EXPECT_TRUE(framed("This update is not suitable for your device. Please contact your manufacturer.", Seconds(10)))
        << screen();
    // Update is hidden and OK is the one button to press: it has the focus.
    EXPECT_NE(painted().find("\033[1;7m[ OK"), std::string::npos) << painted();
    tmux({"send-keys", "-t", "updater", "Enter"});
    EXPECT_TRUE(waitScreen("Unplug", Seconds(5))) << screen();
}

INSTANTIATE_TEST_SUITE_P(Terminals, TerminalSize, ::testing::Values(std::make_pair(80, 24), std::make_pair(40, 12)),
                         [](const ::testing::TestParamInfo<std::pair<int, int>>& info) {
                             return std::to_string(info.param.first) + "x" + std::to_string(info.param.second);
                         });

// A failure's reason stands out in the output area.
TEST_F(Terminal, FailureLinesAreHighlighted) {
    std::string device = s.plug();
    s.sim({"fault", "set", device, "fail-write", "5"});
    startPane(updaterCommand("LANG=C.UTF-8") + "; sleep 60", 80, 24);
    ASSERT_TRUE(waitScreen("KV-30 - version 1.00(kA)")) << screen();
    tmux({"send-keys", "-t", "updater", "u"});
    ASSERT_TRUE(waitScreen("Write failed at address 0x0140.", Seconds(20))) << screen();
    std::string shown = painted();
    std::size_t line = shown.find("Write failed at address 0x0140.");
    std::size_t start = shown.rfind('\n', line) + 1;
    std::string before = shown.substr(start, line - start);
    EXPECT_NE(before.find("\033[1m"), std::string::npos) << "bold\n" << shown;
    EXPECT_NE(before.find("31m"), std::string::npos) << "red\n" << shown;
    std::size_t plain = shown.find("fwupdater 01000041");
    ASSERT_NE(plain, std::string::npos) << shown;
    start = shown.rfind('\n', plain) + 1;
    EXPECT_EQ(shown.substr(start, plain - start).find("31m"), std::string::npos) << "only failures stand out\n" << shown;

    // Newer lines (each arrival prints some) never push the reason out.
    s.sim({"unplug", device});
    for (int i = 0; i < 4; ++i) {
        std::string next = s.plug();
        ASSERT_TRUE(waitScreen("KV-30 - version 1.00(kA) connected", Seconds(5))) << screen();
        s.sim({"unplug", next});
        ASSERT_TRUE(waitScreen("Device not detected.", Seconds(5))) << screen();
    }
    std::string last = screen();
    std::size_t rule = last.find(" output ");
    ASSERT_NE(rule, std::string::npos) << last;
    std::size_t firstLine = last.find('\n', rule) + 1;
    EXPECT_EQ(last.compare(firstLine, 31, "Write failed at address 0x0140."), 0) << last;
    EXPECT_GE(std::count(last.begin() + static_cast<long>(firstLine), last.end(), '\n'), 4) << last;
    tmux({"send-keys", "-t", "updater", "q"});
}

// Every device call answering two seconds late holds start-up for many
// seconds: the window is there all the same, and Ctrl-C twice gets out.
TEST_F(Terminal, SlowStartShowsTheWindowAndASecondCtrlCLeaves) {
    std::string device = s.plug();
    s.sim({"fault", "set", device, "latency", "2000"});
    startPane(updaterCommand() + " 2>&1; echo updater-exit=$?; sleep 60");
    ASSERT_TRUE(waitScreen("KV-30 Firmware Updater 1.01 (kA)", Seconds(5))) << "drawn when shown\n" << screen();
    EXPECT_EQ(screen().find("connected"), std::string::npos) << "start-up is still reading\n" << screen();
    pid_t updater = paneChild();
    ASSERT_TRUE(e2e::ipcsShowsFlag(updater));

    auto pressed = std::chrono::steady_clock::now();
    tmux({"send-keys", "-t", "updater", "C-c"});
    tmux({"send-keys", "-t", "updater", "C-c"});
    ASSERT_TRUE(waitScreen("updater-exit=130", Seconds(5))) << screen();
    EXPECT_LT(std::chrono::steady_clock::now() - pressed, std::chrono::milliseconds(2500));
    std::string last = screen();
    EXPECT_NE(last.find("did not take the stop within a second"), std::string::npos) << last;
    EXPECT_EQ(last.find("KV-30 Firmware Updater 1.01"), std::string::npos) << "the terminal is restored\n" << last;
    EXPECT_EQ(tmux({"display", "-p", "-t", "updater", "#{alternate_on}"}).out, "0\n");
    EXPECT_FALSE(e2e::ipcsShowsFlag(updater)) << "the flag outlived the updater";
}

// `make run` in a terminal of its own, on the default socket of a runtime
// folder of the test's own.
class MakeRun : public Terminal {
protected:
    std::string xdg, tmp;

    void SetUp() override {
        Terminal::SetUp();
        if (IsSkipped()) return;
        xdg = s.file("xdg");
        tmp = s.file("tmp");
        ASSERT_EQ(mkdir(xdg.c_str(), 0700), 0);
        ASSERT_EQ(mkdir(tmp.c_str(), 0700), 0);
        std::ofstream(s.file("Makefile")) << "run:\n\t@" << RUN_SCRIPT << " " << BUILD_DIR << "\n";
    }
    std::string env() const {
        return "env -u KV30_SIM_SOCKET -u DISPLAY -u WAYLAND_DISPLAY TERM=xterm XDG_RUNTIME_DIR=" + xdg + " TMPDIR=" + tmp;
    }
    std::string makeRun() const { return env() + " make -s -f " + s.file("Makefile") + " run"; }
    e2e::ProgramResult sim(std::vector<std::string> words) {
        // The default socket under the test's runtime folder, whatever this process's environment says.
        words.insert(words.begin(), {KV30_SIM, "--socket", xdg + "/kv30-sim/kernel.sock"});
        return e2e::runProgram(words, {"XDG_RUNTIME_DIR=" + xdg}, Seconds(10));
    }
    // Every process under the pane's shell, the shell first.
    std::vector<pid_t> paneProcesses() {
        std::string pane = tmux({"display-message", "-p", "-t", "updater", "#{pane_pid}"}).out;
        std::vector<pid_t> found{std::atoi(pane.c_str())};
        for (std::size_t i = 0; i < found.size(); ++i) {
            std::string children = e2e::runProgram({"/usr/bin/pgrep", "-P", std::to_string(found[i])}).out;
            for (std::size_t at = 0; at < children.size();) {
                std::size_t end = children.find('\n', at);
                found.push_back(std::atoi(children.substr(at, end - at).c_str()));
                at = end == std::string::npos ? children.size() : end + 1;
            }
        }
        return found;
    }
    pid_t updaterProcess() {
        for (pid_t pid : paneProcesses()) {
            std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
            std::string name;
            if (std::getline(comm, name) && name == "FWUpdater") return pid;
        }
        return -1;
    }
    static bool alive(pid_t pid) {
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string line;
        if (!std::getline(stat, line)) return false;
        std::size_t close = line.rfind(')');
        return close != std::string::npos && line.compare(close + 2, 1, "Z") != 0;
    }
    bool runFolderLeft() const {
        for (const auto& entry : std::filesystem::directory_iterator(tmp))
            if (entry.path().filename().string().rfind("kv30-run-", 0) == 0) return true;
        return false;
    }
};

TEST_F(MakeRun, SecondTerminalFindsTheKernelAndCtrlCEndsWithStatusZero) {
    startPane(makeRun() + "; echo make-exit=$?; sleep 60");
    ASSERT_TRUE(waitScreen("KV-30 - version 1.00(kA) connected")) << screen();
    e2e::ProgramResult list = sim({"list"});
    EXPECT_EQ(list.exitCode, 0) << list.err;
    EXPECT_NE(list.out.find("KV-30"), std::string::npos) << list.out;
    tmux({"send-keys", "-t", "updater", "C-c"});
    ASSERT_TRUE(waitScreen("make-exit=0")) << screen();
    EXPECT_NE(sim({"list"}).exitCode, 0) << "the kernel stops with the updater";
    EXPECT_FALSE(runFolderLeft());
}

TEST_F(MakeRun, AKernelAtTheDefaultSocketIsLeftAlone) {
    ASSERT_EQ(sim({"start"}).exitCode, 0);
    startPane(makeRun() + "; echo make-exit=$?; sleep 60");
    ASSERT_TRUE(waitScreen("KV-30 - version 1.00(kA) connected")) << screen();
    // The updater names the private socket in its output area.
    EXPECT_TRUE(waitScreen(tmp + "/kv30-run-")) << screen();
    EXPECT_EQ(sim({"list"}).out.find("KV-30"), std::string::npos) << "the other kernel got no device";
    tmux({"send-keys", "-t", "updater", "q"});
    ASSERT_TRUE(waitScreen("make-exit=0")) << screen();
    EXPECT_EQ(sim({"list"}).exitCode, 0) << "the other kernel still runs";
    EXPECT_EQ(sim({"stop"}).exitCode, 0);
}

// `make run | cat`: headless, commands from the terminal, and Ctrl-C is a
// normal way out there too.
TEST_F(MakeRun, PipedOutputRunsHeadlessAndCtrlCEndsWithStatusZero) {
    startPane("{ " + makeRun() + "; echo make-exit=$? >&2; } | cat; sleep 60", 200, 40);
    ASSERT_TRUE(waitScreen("text=\"KV-30 - version 1.00(kA) connected\"")) << screen();
    EXPECT_NE(screen().find("no display or terminal to draw on"), std::string::npos) << screen();
    tmux({"send-keys", "-t", "updater", "C-c"});
    ASSERT_TRUE(waitScreen("make-exit=0")) << screen();
    EXPECT_FALSE(runFolderLeft());
}

// Closing the terminal (the server goes, the pane hangs up) ends the
// updater, the script, make and the kernel, and leaves no folder.
TEST_F(MakeRun, HangUpEndsEverything) {
    startPane(makeRun());
    ASSERT_TRUE(waitScreen("KV-30 - version 1.00(kA) connected")) << screen();
    std::vector<pid_t> started = paneProcesses();
    ASSERT_GE(started.size(), 3u) << "make, run.sh and the updater";
    tmux({"kill-server"});
    for (pid_t pid : started)
        EXPECT_TRUE(kv30test::waitUntil([&] { return !alive(pid); }, Seconds(15)))
            << "process " << pid << " outlived its terminal";
    EXPECT_NE(sim({"list"}).exitCode, 0) << "the kernel outlived its terminal";
    EXPECT_FALSE(runFolderLeft());
}

// `make run </dev/null | cat`: standard input is a device, taken as it is;
// Ctrl-C reaches the whole pipeline, so cat is gone before the updater
// writes its last lines, and it still shuts down its own way.
TEST_F(MakeRun, CtrlCOnAPipelineWithoutATerminalShutsDownNormally) {
    std::string err = s.file("make-err");
    // The group's shell outlives the Ctrl-C; make, run.sh, the updater and cat take it.
    startPane("{ trap : INT; " + makeRun() + " </dev/null 2>" + err + "; } | cat; sleep 60", 200, 40);
    ASSERT_TRUE(waitScreen("text=\"KV-30 - version 1.00(kA) connected\"")) << screen();
    pid_t updater = updaterProcess();
    ASSERT_GT(updater, 0);
    ASSERT_TRUE(e2e::ipcsShowsFlag(updater));
    tmux({"send-keys", "-t", "updater", "C-c"});
    ASSERT_TRUE(kv30test::waitUntil([&] { return !alive(updater); }, Seconds(15))) << screen();
    EXPECT_FALSE(e2e::ipcsShowsFlag(updater)) << "the updater died before withdrawing its flag";
    std::ifstream file(err);
    std::string said((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    EXPECT_EQ(said.find("Carbon: KV30_HEADLESS_IN"), std::string::npos) << "standard input was refused\n" << said;
    EXPECT_EQ(said.find("Error"), std::string::npos) << said;
    EXPECT_TRUE(kv30test::waitUntil([&] { return !runFolderLeft(); }, Seconds(10)));
}

// Without a terminal: one line says how to drive the program, state lines
// come on standard output and commands from standard input.
TEST_F(MakeRun, WithoutATerminalRunsHeadlessOnStandardInputAndOutput) {
    std::string out = s.file("out");
    std::string script = "{ until grep -q 'connected\"' " + out + "; do sleep 0.05; done; echo 'press push:10'; } | " +
                         makeRun() + " >" + out + "; echo $?";
    e2e::ProgramResult run = e2e::runProgram({"/bin/sh", "-c", script}, {}, Seconds(30));
    EXPECT_EQ(run.out, "0\n") << run.err;
    std::ifstream file(out);
    std::string state((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    EXPECT_NE(state.find("text=\"KV-30 - version 1.00(kA) connected\""), std::string::npos) << state;
    EXPECT_NE(state.find("ack press push:10 status=0"), std::string::npos) << state;
    std::size_t line = run.err.find("no display or terminal");
    ASSERT_NE(line, std::string::npos) << run.err;
    std::string said = run.err.substr(line, run.err.find('\n', line) - line);
    for (const char* name : {"KV30_FRONT", "KV30_HEADLESS_OUT", "KV30_HEADLESS_IN"})
        EXPECT_NE(said.find(name), std::string::npos) << said;
}

}  // namespace
