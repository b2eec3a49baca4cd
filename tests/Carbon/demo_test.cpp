// The demo program driven from outside: through the headless front, and
// in a real terminal under tmux when tmux is there. Every wait is bounded.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/Wait.h"

extern char** environ;

namespace {

std::string slurp(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The exit status, or -1 after killing a child that did not end in time.
int waitExit(pid_t pid, double seconds) {
  int status = 0;
  bool ended = kv30test::waitUntil([&] { return waitpid(pid, &status, WNOHANG) == pid; }, kv30test::Seconds(seconds));
  if (!ended) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

struct DemoRun {
  std::string dir, in, out, stdoutPath, stderrPath;
  pid_t pid = -1;
  int command = -1;

  // With `commands`, the command input is a plain file holding them;
  // otherwise a FIFO that send() writes to.
  explicit DemoRun(const char* commands = nullptr) {
    char tmpl[] = "/tmp/carbon-demo-XXXXXX";
    dir = mkdtemp(tmpl);
    in = dir + "/in";
    out = dir + "/out";
    stdoutPath = dir + "/stdout";
    stderrPath = dir + "/stderr";
    if (commands) {
      std::ofstream(in) << commands;
    } else {
      mkfifo(in.c_str(), 0600);
      command = open(in.c_str(), O_RDWR | O_CLOEXEC);
    }
    std::vector<std::string> env = {"KV30_FRONT=headless", "KV30_HEADLESS_IN=" + in, "KV30_HEADLESS_OUT=" + out,
                                    "KV30_DEMO_STEP_MS=2"};
    for (char** e = environ; *e; ++e)
      if (std::string(*e).rfind("KV30_", 0) != 0) env.push_back(*e);
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&files, 1, stdoutPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&files, 2, stderrPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    char* argv[] = {const_cast<char*>(CARBON_DEMO), nullptr};
    EXPECT_EQ(posix_spawn(&pid, CARBON_DEMO, &files, nullptr, argv, envp.data()), 0);
    posix_spawn_file_actions_destroy(&files);
  }
  ~DemoRun() {
    if (pid > 0) waitExit(pid, 0);
    if (command >= 0) close(command);
    for (const std::string& f : {in, out, stdoutPath, stderrPath}) unlink(f.c_str());
    rmdir(dir.c_str());
  }

  void send(const std::string& line) {
    std::string text = line + "\n";
    ASSERT_EQ(write(command, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  }
  bool saw(const std::string& text, double seconds = 10) {
    return kv30test::waitUntil([&] { return slurp(out).find(text) != std::string::npos; }, kv30test::Seconds(seconds));
  }
  int exitStatus(double seconds = 10) {
    int status = waitExit(pid, seconds);
    pid = -1;
    return status;
  }
};

TEST(Demo, RunsThroughTheHeadlessFront) {
  DemoRun run;
  ASSERT_TRUE(run.saw("window name=\"MainWindow\" title=\"Carbon demo\" visible=1"));
  ASSERT_TRUE(run.saw("control imag:1 kind=image visible=1 enabled=1 value=0 min=0 max=0 image=164x40"));
  run.send("press push:3");
  ASSERT_TRUE(run.saw("control prgb:4 kind=progress visible=1 enabled=1 value=96 min=0 max=96"));
  ASSERT_TRUE(run.saw("text=\"Done. Press OK.\""));
  ASSERT_TRUE(run.saw("control push:7 kind=push visible=1 enabled=1"));
  run.send("press push:7");
  ASSERT_TRUE(run.saw("text=\"Ready.\""));
  run.send("press push:10");
  EXPECT_EQ(run.exitStatus(), 0);
  // The program's own output and the state lines do not mix.
  std::string printed = slurp(run.stdoutPath);
  EXPECT_NE(printed.find("carbon-demo: quit"), std::string::npos);
  EXPECT_EQ(printed.find("control "), std::string::npos);
  EXPECT_EQ(slurp(run.stderrPath).find("control "), std::string::npos);
}

TEST(Demo, ExitIsIgnoredWhileWorkingAndSigtermClosesTheWindow) {
  DemoRun run;
  ASSERT_TRUE(run.saw("visible=1"));
  run.send("press push:3");
  run.send("command exit");
  ASSERT_TRUE(run.saw("ack command exit status=0"));
  ASSERT_TRUE(run.saw("text=\"Done. Press OK.\""));
  kill(run.pid, SIGTERM);
  ASSERT_TRUE(run.saw("window name=\"MainWindow\" title=\"Carbon demo\" visible=0"));
  EXPECT_EQ(run.exitStatus(), 0);
}

TEST(Demo, TakesItsCommandsFromAPlainFile) {
  DemoRun run("# read to the end, then no more\ncommand exit\n");
  EXPECT_EQ(run.exitStatus(), 0);
  EXPECT_NE(slurp(run.out).find("ack command exit status=0"), std::string::npos);
}

// tmux, with a server of this session's own: a server that is still going
// away after kill-server must never take the next session's commands.
struct Tmux {
  static int sessions;
  std::string socket = "carbon-test-" + std::to_string(getpid()) + "-" + std::to_string(++sessions);
  std::string run(const std::string& args) {
    std::string cmd = "tmux -L " + socket + " " + args + " 2>/dev/null";
    std::string output;
    if (FILE* p = popen(cmd.c_str(), "r")) {
      char buffer[4096];
      size_t n;
      while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) output.append(buffer, n);
      pclose(p);
    }
    return output;
  }
  // Presses and releases mouse button 1 on the first cell of text, the way
  // a terminal in X10 mouse mode reports it.
  bool click(const std::string& text) {
    std::string screen = run("capture-pane -p -t demo");
    std::size_t at = screen.find(text);
    if (at == std::string::npos) return false;
    std::size_t lineStart = screen.rfind('\n', at);
    lineStart = lineStart == std::string::npos ? 0 : lineStart + 1;
    int row = static_cast<int>(std::count(screen.begin(), screen.begin() + static_cast<long>(at), '\n'));
    int col = 0;  // in cells: count UTF-8 lead bytes
    for (std::size_t i = lineStart; i < at; ++i) col += (static_cast<unsigned char>(screen[i]) & 0xC0) != 0x80;
    char bytes[64];
    for (int button : {0x20, 0x23}) {
      std::snprintf(bytes, sizeof bytes, "send-keys -t demo -H 1b 5b 4d %x %x %x", button, 33 + col, 33 + row);
      run(bytes);
    }
    return true;
  }
  bool shows(const std::string& text, double seconds = 10) {
    return kv30test::waitUntil([&] { return run("capture-pane -p -t demo").find(text) != std::string::npos; },
                               kv30test::Seconds(seconds));
  }
  ~Tmux() { run("kill-server"); }
};
int Tmux::sessions = 0;

TEST(Demo, RunsInARealTerminal) {
  if (std::system("tmux -V >/dev/null 2>&1") != 0) GTEST_SKIP() << "tmux is not installed";
  Tmux tmux;
  tmux.run(std::string("new-session -d -s demo -x 100 -y 40 'env -u KV30_FRONT -u DISPLAY -u WAYLAND_DISPLAY LANG=C.UTF-8 KV30_DEMO_STEP_MS=5 ") +
           CARBON_DEMO + "; echo EXIT=$?; sleep 20'");
  ASSERT_TRUE(tmux.shows("Carbon demo")) << tmux.run("capture-pane -p -t demo");
  ASSERT_TRUE(tmux.shows("[ Update (u) ]"));
  EXPECT_TRUE(tmux.shows("0%"));
  // What the program printed shows in the output area, not over the window.
  EXPECT_TRUE(tmux.shows("carbon-demo: window shown"));
  tmux.run("send-keys -t demo u");
  ASSERT_TRUE(tmux.shows("100%")) << tmux.run("capture-pane -p -t demo");
  ASSERT_TRUE(tmux.shows("[ OK (o) ]"));
  tmux.run("send-keys -t demo Enter");
  ASSERT_TRUE(tmux.shows("Ready."));
  // A smaller terminal gets the window squeezed into it.
  tmux.run("resize-window -t demo -x 50 -y 16");
  ASSERT_TRUE(tmux.shows("[ Update ]")) << tmux.run("capture-pane -p -t demo");
  ASSERT_TRUE(tmux.click("[ Exit"));
  ASSERT_TRUE(tmux.shows("EXIT=0")) << tmux.run("capture-pane -p -t demo");
  // Back on the normal screen, the kept lines are written out.
  std::string screen = tmux.run("capture-pane -p -t demo");
  EXPECT_NE(screen.find("carbon-demo: quit"), std::string::npos) << screen;
  EXPECT_EQ(screen.find("[ Update (u) ]"), std::string::npos) << screen;
}

TEST(Demo, TabSkipsDisabledButtonsAndEscapeCloses) {
  if (std::system("tmux -V >/dev/null 2>&1") != 0) GTEST_SKIP() << "tmux is not installed";
  for (const char* keys : {"Tab Enter", "BTab Enter", "Escape"}) {
    Tmux tmux;
    tmux.run(std::string("new-session -d -s demo -x 100 -y 40 'env -u KV30_FRONT -u DISPLAY -u WAYLAND_DISPLAY LANG=C.UTF-8 ") + CARBON_DEMO +
             "; echo EXIT=$?; sleep 20'");
    ASSERT_TRUE(tmux.shows("[ Update (u) ]"));
    // From Update, past the disabled Verify either way round, is Exit.
    tmux.run(std::string("send-keys -t demo ") + keys);
    EXPECT_TRUE(tmux.shows("EXIT=0")) << keys << "\n" << tmux.run("capture-pane -p -t demo");
  }
}

// The terminal comes back whole however the program leaves: raw mode off,
// the normal screen back, and what it printed shown.
TEST(TerminalFront, RestoresTheTerminalOnEveryWayOut) {
  if (std::system("tmux -V >/dev/null 2>&1") != 0) GTEST_SKIP() << "tmux is not installed";
  struct Case {
    const char* mode;
    const char* status;
  };
  for (const Case& c : {Case{"exit", "RC=3"}, Case{"abort", "RC=134"}, Case{"segv", "RC=139"}}) {
    Tmux tmux;
    tmux.run(std::string("new-session -d -s demo -x 80 -y 24 'env -u KV30_FRONT -u DISPLAY -u WAYLAND_DISPLAY ASAN_OPTIONS=handle_segv=0:handle_abort=0 ") +
             CRASH_HELPER + " " + c.mode + "; echo RC=$?; stty -a | tr \\  \\\\n | grep -x -- -*icanon; sleep 20'");
    ASSERT_TRUE(tmux.shows(c.status)) << c.mode << "\n" << tmux.run("capture-pane -p -t demo");
    std::string screen = tmux.run("capture-pane -p -t demo");
    EXPECT_NE(screen.find("printed while the window was up"), std::string::npos) << c.mode << "\n" << screen;
    EXPECT_EQ(screen.find("about to leave"), std::string::npos) << c.mode << "\n" << screen;
    EXPECT_TRUE(tmux.shows("\nicanon")) << c.mode << "\n" << screen;
    EXPECT_EQ(tmux.run("display -p -t demo '#{alternate_on}'"), "0\n") << c.mode;
  }
}

}  // namespace
