// The updater on the terminal front, in a tmux of the test's own, read
// back from the screen.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <unistd.h>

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
    bool waitScreen(const std::string& text, Seconds bound = Seconds(15)) {
        return kv30test::waitUntil([&] { return screen().find(text) != std::string::npos; }, bound);
    }
};

TEST_F(Terminal, UpdateOnTheScreen) {
    std::string device = s.plug();
    std::string command = "env TERM=xterm";
    for (const std::string& kv : s.kernelEnv()) command += " '" + kv + "'";
    command += std::string(" '") + FWUPDATER + "'; echo updater-exit=$?; sleep 60";
    ASSERT_EQ(tmux({"new-session", "-d", "-s", "updater", "-x", "100", "-y", "32", command}).exitCode, 0);

    ASSERT_TRUE(waitScreen("KV-30 - version 1.00(kA) connected")) << screen();
    // The pane's shell runs the updater as its child.
    std::string shell = tmux({"display-message", "-p", "-t", "updater", "#{pane_pid}"}).out;
    pid_t updater = std::atoi(e2e::runProgram({"/usr/bin/pgrep", "-P", shell.substr(0, shell.find('\n'))}).out.c_str());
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

}  // namespace
