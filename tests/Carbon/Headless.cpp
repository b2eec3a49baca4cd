/*
 * Prepares the headless front's environment for the tests and gives them helpers to drive it. The
 * first call of headless() creates the folder and FIFO and sets the environment variables, so it
 * has to come before the front reads them. Afterwards send() writes commands into the FIFO and
 * stateLines() rereads the output file from its start.
 */
#include "Headless.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include <CarbonTesting.h>

namespace carbon_test {

const Headless& headless() {
  // Never destroyed, so that the clean-up at exit can still read it.
  static const Headless& h = *[] {
    auto* made_ = new Headless;
    Headless& made = *made_;
    // mkdtemp replaces the X characters in place, so the template must be a writable array.
    char tmpl[] = "/tmp/carbon-test-XXXXXX";
    made.dir = mkdtemp(tmpl);
    made.in = made.dir + "/in";
    made.out = made.dir + "/out";
    mkfifo(made.in.c_str(), 0600);
    setenv("KV30_FRONT", "headless", 1);
    setenv("KV30_HEADLESS_IN", made.in.c_str(), 1);
    setenv("KV30_HEADLESS_OUT", made.out.c_str(), 1);
    std::atexit([] {
      unlink(headless().in.c_str());
      unlink(headless().out.c_str());
      // rmdir removes only an empty folder, so both files are unlinked first.
      rmdir(headless().dir.c_str());
    });
    return made_;
  }();
  return h;
}

void send(const std::string& lines) {
  // The front holds the FIFO open for reading and writing, so this opens at once.
  int fd = open(headless().in.c_str(), O_WRONLY | O_NONBLOCK);
  // A non-blocking open for writing fails when no reader has the FIFO open.
  ASSERT_GE(fd, 0) << "the front has not opened its FIFO";
  ASSERT_EQ(write(fd, lines.data(), lines.size()), static_cast<ssize_t>(lines.size()));
  close(fd);
}

std::vector<std::string> stateLines() {
  std::vector<std::string> lines;
  std::ifstream in(headless().out);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

namespace {
void quitBound(EventLoopTimerRef, void* data) {
  *static_cast<bool*>(data) = true;
  QuitApplicationEventLoop();
}
}  // namespace

void runLoopBounded(int seconds, bool* timedOut) {
  bool fired = false;
  EventLoopTimerRef bound = nullptr;
  // With seconds = 10 the timer quits the loop after 5 s and the alarm strikes at 10 s, if the
  // loop no longer serves timers.
  InstallEventLoopTimer(GetMainEventLoop(), seconds / 2.0, 0, quitBound, &fired, &bound);
  alarm(static_cast<unsigned>(seconds));
  RunApplicationEventLoop();
  alarm(0);
  // The timer holds the address of the local fired, so it must not outlive this call.
  RemoveEventLoopTimer(bound);
  if (timedOut) *timedOut = fired;
}

WindowRef windowFromNib(const std::string& xml, const char* name) {
  std::string why;
  WindowRef window = carbon_testing::windowFromNib(xml, name, &why);
  EXPECT_TRUE(window) << why;
  return window;
}

// The array of five takes a four-character literal with its terminator. A control that is not
// found records a test failure.
ControlRef control(WindowRef window, const char (&signature)[5], SInt32 id) {
  ControlID cid{code(signature), id};
  ControlRef c = nullptr;
  EXPECT_EQ(GetControlByID(window, &cid, &c), noErr);
  return c;
}

}  // namespace carbon_test
