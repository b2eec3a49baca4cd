// GLib's main context driven from the CFRunLoop: its timeouts fire at their
// time, and the loop wakes only for what GLib asked for on the last pass.
#include <fcntl.h>
#include <glib-unix.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include <CarbonTesting.h>

#include "support/Wait.h"

namespace {

using kv30test::Between;
using kv30test::Seconds;
using kv30test::waitUntil;
using Clock = std::chrono::steady_clock;

// Counts the passes over the context: each pump prepares once.
struct Counter {
  GSource source;
  int prepared;
};

gboolean countPrepare(GSource* source, gint* timeout) {
  ++reinterpret_cast<Counter*>(source)->prepared;
  *timeout = -1;
  return FALSE;
}
gboolean neverReady(GSource*) { return FALSE; }
gboolean neverDispatched(GSource*, GSourceFunc, gpointer) { return G_SOURCE_CONTINUE; }
GSourceFuncs counterFuncs = {countPrepare, neverReady, neverDispatched, nullptr, nullptr, nullptr};

// The passes over the context until a run-loop timer of the test's own
// fires: the event that shows nothing woke the loop before it.
int passesUntilATimer(const Counter* passes) {
  bool fired = false;
  CFRunLoopTimerContext context{0, &fired, nullptr, nullptr, nullptr};
  CFRunLoopTimerRef timer = CFRunLoopTimerCreate(
      kCFAllocatorDefault, CFAbsoluteTimeGetCurrent() + 0.2, 0, 0, 0,
      [](CFRunLoopTimerRef, void* info) { *static_cast<bool*>(info) = true; }, &context);
  CFRunLoopAddTimer(CFRunLoopGetMain(), timer, kCFRunLoopCommonModes);
  int before = passes->prepared;
  EXPECT_TRUE(waitUntil([&] { return fired; }, Seconds(5), Between::RunLoop)) << "the timer never fired";
  CFRunLoopTimerInvalidate(timer);
  CFRelease(timer);
  return fired ? passes->prepared - before : -1;
}

Counter* addCounter() {
  auto* c = reinterpret_cast<Counter*>(g_source_new(&counterFuncs, sizeof(Counter)));
  c->prepared = 0;
  g_source_attach(&c->source, nullptr);
  return c;
}

TEST(GLibLoop, ATimeoutUnderASecondFiresAtItsTime) {
  carbon_testing::GLibPump loop;
  Counter* passes = addCounter();
  Clock::time_point armed = Clock::now(), fired{};
  g_timeout_add(
      50,
      [](gpointer at) {
        *static_cast<Clock::time_point*>(at) = Clock::now();
        return G_SOURCE_REMOVE;
      },
      &fired);
  loop.pump();
  int before = passes->prepared;
  ASSERT_TRUE(waitUntil([&] { return fired != Clock::time_point{}; }, Seconds(5), Between::RunLoop));
  Seconds late = fired - armed;
  EXPECT_GE(late.count(), 0.045);
  EXPECT_LT(late.count(), 1.0);
  // A timer due at once, again and again, would still dispatch on time but
  // spin the loop until then.
  EXPECT_LE(passes->prepared - before, 3);
  g_source_destroy(&passes->source);
  g_source_unref(&passes->source);
}

// A pipe's write end with the pipe full: not writable until it is drained.
TEST(GLibLoop, WriteReadinessNoLongerAskedForWakesNothing) {
  int fds[2];
  ASSERT_EQ(pipe2(fds, O_NONBLOCK), 0);
  char block[4096] = {};
  while (write(fds[1], block, sizeof block) > 0) {
  }
  carbon_testing::GLibPump loop;
  Counter* passes = addCounter();
  gpointer tag = g_source_add_unix_fd(&passes->source, fds[1], G_IO_OUT);
  loop.pump();
  g_source_modify_unix_fd(&passes->source, tag, G_IO_IN);
  loop.pump();

  // Writable now; the next thing to wake the loop is a timer of its own.
  while (read(fds[0], block, sizeof block) > 0) {
  }
  EXPECT_EQ(passesUntilATimer(passes), 0) << "the loop woke for write readiness nobody asked for";

  g_source_destroy(&passes->source);
  g_source_unref(&passes->source);
  close(fds[0]);
  close(fds[1]);
}

// Once the loop is gone, neither its timer nor its watches call into it.
TEST(GLibLoop, DestroyedLoopLeavesNothingBehind) {
  int fds[2];
  ASSERT_EQ(pipe2(fds, O_NONBLOCK), 0);
  Counter* passes = addCounter();
  g_source_add_unix_fd(&passes->source, fds[0], G_IO_IN);
  bool fired = false;
  guint timeout = g_timeout_add(
      20,
      [](gpointer f) {
        *static_cast<bool*>(f) = true;
        return G_SOURCE_REMOVE;
      },
      &fired);
  {
    carbon_testing::GLibPump loop;
    loop.pump();
  }
  ASSERT_EQ(write(fds[1], "x", 1), 1);
  EXPECT_EQ(passesUntilATimer(passes), 0);
  EXPECT_FALSE(fired);
  // And the context is free for another thread.
  bool acquired = false;
  std::thread([&] {
    acquired = g_main_context_acquire(g_main_context_default());
    if (acquired) g_main_context_release(g_main_context_default());
  }).join();
  EXPECT_TRUE(acquired);

  g_source_remove(timeout);
  g_source_destroy(&passes->source);
  g_source_unref(&passes->source);
  close(fds[0]);
  close(fds[1]);
}

}  // namespace
