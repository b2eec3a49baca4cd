// The updater on the terminal front, in a tmux of the test's own, read
// back from the screen.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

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
    // Runs command in the pane "updater" of a fresh tmux server.
    void startPane(const std::string& command, int columns = 100, int rows = 32) {
        ASSERT_EQ(tmux({"new-session", "-d", "-s", "updater", "-x", std::to_string(columns), "-y",
                        std::to_string(rows), command}).exitCode, 0);
    }
    std::string updaterCommand(const std::string& env = "") {
        std::string command = "env TERM=xterm " + env;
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
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(screen().find("Update to version 1.01 successful."), std::string::npos) << screen();
    tmux({"send-keys", "-t", "updater", "q"});
    ASSERT_TRUE(waitScreen("updater-exit=0")) << screen();
    std::string last = screen();
    EXPECT_EQ(last.find("KV-30 Firmware Updater 1.01"), std::string::npos) << "the terminal is restored\n" << last;
    EXPECT_FALSE(e2e::ipcsShowsFlag(updater)) << "the flag outlived the updater";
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
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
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
    std::string env() const { return "env -u KV30_SIM_SOCKET TERM=xterm XDG_RUNTIME_DIR=" + xdg + " TMPDIR=" + tmp; }
    std::string makeRun() const { return env() + " make -s -f " + s.file("Makefile") + " run"; }
    e2e::ProgramResult sim(std::vector<std::string> words) {
        words.insert(words.begin(), KV30_SIM);
        return e2e::runProgram(words, {"XDG_RUNTIME_DIR=" + xdg}, Seconds(10));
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

// Closing the terminal (the server goes, the pane hangs up) ends the
// updater, the script, make and the kernel, and leaves no folder.
TEST_F(MakeRun, HangUpEndsEverything) {
    startPane(makeRun());
    ASSERT_TRUE(waitScreen("KV-30 - version 1.00(kA) connected")) << screen();
    std::string pane = tmux({"display-message", "-p", "-t", "updater", "#{pane_pid}"}).out;
    std::vector<pid_t> started{std::atoi(pane.c_str())};
    ASSERT_GT(started[0], 0);
    for (std::size_t i = 0; i < started.size(); ++i) {
        std::string children = e2e::runProgram({"/usr/bin/pgrep", "-P", std::to_string(started[i])}).out;
        for (std::size_t at = 0; at < children.size();) {
            std::size_t end = children.find('\n', at);
            started.push_back(std::atoi(children.substr(at, end - at).c_str()));
            at = end == std::string::npos ? children.size() : end + 1;
        }
    }
    ASSERT_GE(started.size(), 3u) << "make, run.sh and the updater";
    tmux({"kill-server"});
    auto alive = [](pid_t pid) {
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string line;
        if (!std::getline(stat, line)) return false;
        std::size_t close = line.rfind(')');
        return close != std::string::npos && line.compare(close + 2, 1, "Z") != 0;
    };
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    for (pid_t pid : started) {
        while (alive(pid) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_FALSE(alive(pid)) << "process " << pid << " outlived its terminal";
    }
    EXPECT_NE(sim({"list"}).exitCode, 0) << "the kernel outlived its terminal";
    EXPECT_FALSE(runFolderLeft());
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
    std::size_t line = run.err.find("no terminal");
    ASSERT_NE(line, std::string::npos) << run.err;
    std::string said = run.err.substr(line, run.err.find('\n', line) - line);
    for (const char* name : {"KV30_FRONT", "KV30_HEADLESS_OUT", "KV30_HEADLESS_IN"})
        EXPECT_NE(said.find(name), std::string::npos) << said;
}

}  // namespace
