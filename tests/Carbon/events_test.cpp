// Handlers, the application event loop and event-loop timers, driven
// through the headless front's command FIFO as a person's presses would be.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "Headless.h"
#include "support/Wait.h"

namespace {

using carbon_test::code;

const char* const kNib =
    "<nib version=\"1\"><window name=\"W\" title=\"Events\" width=\"100\" height=\"50\">"
    "<control kind=\"push\" signature=\"push\" id=\"3\" title=\"Update\" command=\"flsh\"/>"
    "<control kind=\"push\" signature=\"push\" id=\"7\" title=\"OK\" command=\"pbok\" hidden=\"true\"/>"
    "<control kind=\"push\" signature=\"push\" id=\"10\" title=\"Exit\" command=\"exit\" enabled=\"false\"/>"
    "</window></nib>";

struct Seen {
  std::vector<UInt32> commands;
  std::vector<std::string> order;
  std::thread::id thread;
  void* userData = nullptr;
  int closed = 0;
  size_t quitAfter = 1;
};

OSStatus recordCommand(EventHandlerCallRef, EventRef event, void* data) {
  auto* seen = static_cast<Seen*>(data);
  HICommand command{};
  if (GetEventParameter(event, kEventParamDirectObject, typeHICommand, nullptr, sizeof command, nullptr, &command))
    return eventNotHandledErr;
  seen->thread = std::this_thread::get_id();
  seen->userData = data;
  seen->order.push_back("inner");
  seen->commands.push_back(command.commandID);
  if (seen->commands.size() == seen->quitAfter) QuitApplicationEventLoop();
  return command.commandID == code("swin") ? eventNotHandledErr : noErr;
}

OSStatus outerHandler(EventHandlerCallRef, EventRef, void* data) {
  static_cast<Seen*>(data)->order.push_back("outer");
  return eventNotHandledErr;
}

OSStatus recordClose(EventHandlerCallRef, EventRef event, void* data) {
  auto* seen = static_cast<Seen*>(data);
  HICommand command;
  // A window-closed event carries no command.
  EXPECT_EQ(GetEventParameter(event, kEventParamDirectObject, typeHICommand, nullptr, sizeof command, nullptr, &command),
            eventParameterNotFoundErr);
  seen->closed++;
  seen->thread = std::this_thread::get_id();
  seen->userData = data;
  QuitApplicationEventLoop();
  return noErr;
}

WindowRef shownWindow(Seen& seen) {
  carbon_test::headless();
  WindowRef w = carbon_test::windowFromNib(kNib);
  const EventTypeSpec commands{kEventClassCommand, kEventCommandProcess};
  const EventTypeSpec closed{kEventClassWindow, kEventWindowClosed};
  EXPECT_EQ(InstallEventHandler(GetWindowEventTarget(w), NewEventHandlerUPP(outerHandler), 1, &commands, &seen, nullptr), noErr);
  EXPECT_EQ(InstallEventHandler(GetWindowEventTarget(w), NewEventHandlerUPP(recordCommand), 1, &commands, &seen, nullptr), noErr);
  EXPECT_EQ(InstallEventHandler(GetWindowEventTarget(w), NewEventHandlerUPP(recordClose), 1, &closed, &seen, nullptr), noErr);
  ShowWindow(w);
  return w;
}

bool hasLine(const std::string& line) {
  auto lines = carbon_test::stateLines();
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

TEST(Events, CommandsReachTheHandlersOnTheMainThreadWithTheirUserData) {
  Seen seen;
  seen.quitAfter = 3;
  shownWindow(seen);
  // Pressing the hidden and the disabled button sends nothing.
  carbon_test::send("press push:7\npress push:10\npress push:3\ncommand swin\ncommand pbok\n");
  bool timedOut = false;
  carbon_test::runLoopBounded(10, &timedOut);
  ASSERT_FALSE(timedOut);
  EXPECT_EQ(seen.commands, (std::vector<UInt32>{code("flsh"), code("swin"), code("pbok")}));
  EXPECT_EQ(seen.thread, std::this_thread::get_id());
  EXPECT_EQ(seen.userData, &seen);
  // The handler installed last runs first; only an unhandled event goes on.
  EXPECT_EQ(seen.order, (std::vector<std::string>{"inner", "inner", "outer", "inner"}));
  EXPECT_TRUE(hasLine("ignored press push:7 reason=hidden"));
  EXPECT_TRUE(hasLine("ignored press push:10 reason=disabled"));
  EXPECT_TRUE(hasLine("ack press push:3 status=0"));
  EXPECT_TRUE(hasLine("ack command swin status=-9874"));
}

TEST(Events, ClosingTheWindowSendsWindowClosedOnce) {
  Seen seen;
  WindowRef w = shownWindow(seen);
  carbon_test::send("close\n");
  bool timedOut = false;
  carbon_test::runLoopBounded(10, &timedOut);
  ASSERT_FALSE(timedOut);
  EXPECT_EQ(seen.closed, 1);
  EXPECT_EQ(seen.thread, std::this_thread::get_id());
  EXPECT_EQ(seen.userData, &seen);
  EXPECT_TRUE(hasLine("window name=\"W\" title=\"Events\" visible=0"));
  // A closed window keeps its controls, takes no more presses.
  EXPECT_NE(carbon_test::control(w, "push", 3), nullptr);
  carbon_test::send("close\npress push:3\n");
  // The press is answered after the close before it was taken.
  EXPECT_TRUE(kv30test::waitUntil([] { return hasLine("ignored press push:3 reason=nowindow"); }, kv30test::Seconds(5),
                                  kv30test::Between::RunLoop));
  EXPECT_EQ(seen.closed, 1);
  EXPECT_TRUE(seen.commands.empty());
}

// The first close stays up for a while and lets the loop run on, as the
// updater's close handler does during an update; the second quits.
OSStatus closeStaysUpOnce(EventHandlerCallRef, EventRef, void* data) {
  auto* seen = static_cast<Seen*>(data);
  if (++seen->closed == 1) {
    // Another stop comes while this one is being taken.
    std::thread([] { kill(getpid(), SIGINT); }).detach();
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  } else {
    QuitApplicationEventLoop();
  }
  return noErr;
}

// A stop the main thread has taken no longer counts towards the second
// that forces the exit: the next one closes again, and the handler decides.
TEST(Stops, AStopAfterOneTakenIsAFirstStopAgain) {
  carbon_test::headless();
  Seen seen;
  WindowRef w = carbon_test::windowFromNib(kNib);
  const EventTypeSpec closed{kEventClassWindow, kEventWindowClosed};
  ASSERT_EQ(InstallEventHandler(GetWindowEventTarget(w), NewEventHandlerUPP(closeStaysUpOnce), 1, &closed, &seen, nullptr),
            noErr);
  ShowWindow(w);
  kill(getpid(), SIGINT);
  bool timedOut = false;
  carbon_test::runLoopBounded(10, &timedOut);
  EXPECT_FALSE(timedOut);
  EXPECT_EQ(seen.closed, 2);
  // Taken, the stops leave nothing behind: a later one is a first again.
  kill(getpid(), SIGINT);
  seen.closed = 1;
  carbon_test::runLoopBounded(10, &timedOut);
  EXPECT_FALSE(timedOut);
  EXPECT_EQ(seen.closed, 2);
}

TEST(EventLoop, QuitFromAnotherThreadEndsTheLoop) {
  std::thread other([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    QuitApplicationEventLoop();
  });
  bool timedOut = false;
  carbon_test::runLoopBounded(10, &timedOut);
  other.join();
  EXPECT_FALSE(timedOut);
  // A quit asked before the loop runs ends the next run at once.
  QuitApplicationEventLoop();
  carbon_test::runLoopBounded(10, &timedOut);
  EXPECT_FALSE(timedOut);
}

struct Firings {
  std::vector<CFAbsoluteTime> at;
  size_t wanted = 0;
  EventLoopTimerRef self = nullptr;
  std::thread::id thread;
};

void recordFiring(EventLoopTimerRef timer, void* data) {
  auto* f = static_cast<Firings*>(data);
  EXPECT_EQ(timer, f->self);
  f->at.push_back(CFAbsoluteTimeGetCurrent());
  f->thread = std::this_thread::get_id();
  if (f->at.size() == f->wanted) {
    RemoveEventLoopTimer(timer);
    f->self = nullptr;
    QuitApplicationEventLoop();
  }
}

TEST(EventLoopTimers, FireFirstAtTheirDelayThenAtTheirInterval) {
  Firings f;
  f.wanted = 4;
  CFAbsoluteTime start = CFAbsoluteTimeGetCurrent();
  ASSERT_EQ(InstallEventLoopTimer(GetMainEventLoop(), 0.3 * kEventDurationSecond, 0.1 * kEventDurationSecond,
                                  NewEventLoopTimerUPP(recordFiring), &f, &f.self),
            noErr);
  bool timedOut = false;
  carbon_test::runLoopBounded(10, &timedOut);
  ASSERT_FALSE(timedOut);
  ASSERT_EQ(f.at.size(), 4u);
  EXPECT_EQ(f.thread, std::this_thread::get_id());
  // Generous bounds: this checks the schedule, not the precision.
  EXPECT_GE(f.at[0] - start, 0.3);
  EXPECT_LT(f.at[0] - start, 0.45);
  for (size_t i = 1; i < f.at.size(); ++i) {
    EXPECT_GT(f.at[i] - f.at[i - 1], 0.05) << i;
    EXPECT_LT(f.at[i] - f.at[i - 1], 0.2) << i;
  }
}

void count(EventLoopTimerRef, void* data) { ++*static_cast<int*>(data); }

void quitLoop(EventLoopTimerRef, void*) { QuitApplicationEventLoop(); }

TEST(EventLoopTimers, OneShotFiresOnceAndARemovedTimerNever) {
  int once = 0, removed = 0;
  EventLoopTimerRef a = nullptr, b = nullptr, last = nullptr;
  ASSERT_EQ(InstallEventLoopTimer(GetMainEventLoop(), 0.02, 0, count, &once, &a), noErr);
  ASSERT_EQ(InstallEventLoopTimer(GetMainEventLoop(), 0.05, 0.05, count, &removed, &b), noErr);
  ASSERT_EQ(RemoveEventLoopTimer(b), noErr);
  // Fires after the removed timer's first three dates and the one-shot's own.
  ASSERT_EQ(InstallEventLoopTimer(GetMainEventLoop(), 0.2, 0, quitLoop, nullptr, &last), noErr);
  bool timedOut = false;
  carbon_test::runLoopBounded(10, &timedOut);
  EXPECT_FALSE(timedOut);
  EXPECT_EQ(once, 1);
  EXPECT_EQ(removed, 0);
  RemoveEventLoopTimer(a);
  RemoveEventLoopTimer(last);
  EXPECT_EQ(InstallEventLoopTimer(GetMainEventLoop(), 0.1, -1, count, &once, &a), paramErr);
  EXPECT_EQ(a, nullptr);
  EXPECT_EQ(InstallEventLoopTimer(nullptr, 0.1, 0, count, &once, &a), paramErr);
}

}  // namespace
