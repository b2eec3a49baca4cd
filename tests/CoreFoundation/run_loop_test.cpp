// The run loop as the IOKit and Carbon stand-ins use it: timers, sources
// signalled from other threads, descriptor sources, stopping and timeouts.
// Every run is bounded by CFRunLoopRunInMode's own timeout.
#include <CoreFoundation/CoreFoundation.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <thread>
#include <vector>

namespace {

// Drives the run loop of the test's own thread and checks how each run ends: stopped, finished,
// timed out or source handled. Call-outs get their state through an info pointer to a Probe,
// Firings or similar struct on the stack, so timers and sources must leave the loop before that
// struct dies. Later and runWhile supply the second thread and join it before the test goes on.
// The tests share one loop, so anything left in it would change the result of the next test, above
// all where the loop should finish for lack of work.
constexpr CFTimeInterval kWatchdog = 10;  // no run in this file may take longer

// Runs fn on another thread after a pause; joins on destruction.
class Later {
 public:
  // The thread has its own copies of the pause and of fn, but what fn captured by reference stays
  // the caller's. The tests therefore put a Later in an inner block, so that it is joined before
  // they release or check what it touched.
  Later(double seconds, std::function<void()> fn)
      : mThread([=] {
          std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
          fn();
        }) {}
  ~Later() { mThread.join(); }

 private:
  std::thread mThread;
};

// Runs the current loop while act works on another thread, which is told
// to end (done) once the run returns.
CFRunLoopRunResult runWhile(const std::function<void(const std::atomic<bool>& done)>& act) {
  std::atomic<bool> done{false};
  std::thread other([&] { act(done); });
  // With false as the last argument a handled source does not end the run; it lasts until a stop,
  // the timeout or an empty loop.
  CFRunLoopRunResult r = CFRunLoopRunInMode(kCFRunLoopDefaultMode, kWatchdog, false);
  // Set before the join: act polls it to leave its loop early, so the join need not wait for the
  // rest of its rounds. Being joined here, act may refer to the caller's locals.
  done = true;
  other.join();
  return r;
}

// A version-0 source that counts its runs and remembers where they ran.
struct Probe {
  std::atomic<int> runs{0};
  pthread_t thread{};
  bool stopOnRun = false;
  int cancels = 0;

  static void perform(void* info) {
    auto* p = static_cast<Probe*>(info);
    p->thread = pthread_self();
    ++p->runs;
    // Runs on the loop's thread, so the current loop is the one that is serving this source.
    if (p->stopOnRun) CFRunLoopStop(CFRunLoopGetCurrent());
  }
  // Called when the source leaves a loop; the tests expect it once, whether the source was removed
  // or invalidated.
  static void cancel(void* info, CFRunLoopRef, CFStringRef) { ++static_cast<Probe*>(info)->cancels; }

  CFRunLoopSourceRef makeSource() {
    // Zeroed so that the callbacks not set here are null. Without a retain callback info stays a
    // bare pointer, and the Probe must outlive the source's time in the loop. The caller owns the
    // source returned.
    CFRunLoopSourceContext c{};
    c.info = this;
    c.perform = perform;
    c.cancel = cancel;
    return CFRunLoopSourceCreate(kCFAllocatorDefault, 0, &c);
  }
};

// An interval of 0 makes a timer that fires once; a positive one repeats. The caller owns the
// timer, and info is not retained.
CFRunLoopTimerRef makeTimer(CFAbsoluteTime first, CFTimeInterval interval,
                            CFRunLoopTimerCallBack cb, void* info) {
  CFRunLoopTimerContext c{};
  c.info = info;
  return CFRunLoopTimerCreate(kCFAllocatorDefault, first, interval, 0, 0, cb, &c);
}

// Keeps a loop from finishing for lack of anything to wait on.
struct Idle {
  // Must be declared before source, whose initializer calls makeSource on it.
  Probe probe;
  CFRunLoopSourceRef source = probe.makeSource();
  // Adds to the current thread's loop, and the destructor removes from it, so an Idle has to live
  // and die on one thread. Its source is never signalled.
  Idle() { CFRunLoopAddSource(CFRunLoopGetCurrent(), source, kCFRunLoopDefaultMode); }
  ~Idle() {
    // Releasing alone would leave the loop's own reference in place: the loop would never run
    // empty again, and the source would point to a dead probe.
    CFRunLoopRemoveSource(CFRunLoopGetCurrent(), source, kCFRunLoopDefaultMode);
    CFRelease(source);
  }
};

// Filled by recordFiring. A stopAfter of 0 never stops the loop, because at already holds one
// entry when the two are compared. blockFirstFor is in seconds.
struct Firings {
  std::vector<CFAbsoluteTime> at;    // when the call-out ran
  std::vector<CFAbsoluteTime> next;  // the due time it was moved to
  size_t stopAfter = 0;
  double blockFirstFor = 0;
};

void recordFiring(CFRunLoopTimerRef timer, void* info) {
  auto* f = static_cast<Firings*>(info);
  f->at.push_back(CFAbsoluteTimeGetCurrent());
  // By the time the call-out runs the timer has already been moved to its next date, so this is
  // the date it will fire next, not the one that brought it here.
  f->next.push_back(CFRunLoopTimerGetNextFireDate(timer));
  if (f->at.size() == 1 && f->blockFirstFor > 0)
    std::this_thread::sleep_for(std::chrono::duration<double>(f->blockFirstFor));
  if (f->at.size() == f->stopAfter) CFRunLoopStop(CFRunLoopGetCurrent());
}

double elapsedSince(CFAbsoluteTime start) { return CFAbsoluteTimeGetCurrent() - start; }

}  // namespace

TEST(CFRunLoopTimer, FiresFirstAtItsDateThenOnItsCadence) {
  // A call-out that overruns makes the timer skip the firings it missed
  // without moving its cadence.
  struct Case {
    double blockFirstFor;
    std::vector<int> expectedSteps;  // due times after each firing, in intervals from the first
  } cases[] = {{0, {1, 2, 3, 4}}, {0.13, {1, 3, 4, 5}}};
  // With a block of 0.13 s the firing due at step 1 comes late, after steps 1 and 2 (0.05 and 0.10
  // s) have both passed. It fires once for the two and moves to step 3 (0.15 s), hence 1, 3, 4, 5.
  // The block lies between two steps, so a little jitter does not change the count.
  const double delay = 0.1, interval = 0.05;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.blockFirstFor);
    Firings f;
    f.stopAfter = c.expectedSteps.size();
    f.blockFirstFor = c.blockFirstFor;
    CFAbsoluteTime first = CFAbsoluteTimeGetCurrent() + delay;
    CFRunLoopTimerRef t = makeTimer(first, interval, recordFiring, &f);
    CFRunLoopAddTimer(CFRunLoopGetCurrent(), t, kCFRunLoopDefaultMode);
    EXPECT_EQ(kCFRunLoopRunStopped, CFRunLoopRunInMode(kCFRunLoopDefaultMode, kWatchdog, false));
    ASSERT_EQ(c.expectedSteps.size(), f.at.size());
    EXPECT_GE(f.at[0], first);
    for (size_t i = 0; i < f.at.size(); ++i) {
      // Due times are counted from the first date, not from when the call-out ran. The tolerance
      // is far below the interval, so a timer that adds up its lateness fails.
      EXPECT_NEAR(first + c.expectedSteps[i] * interval, f.next[i], 1e-6) << "firing " << i;
      if (i > 0) {
        EXPECT_GE(f.at[i], f.next[i - 1]) << "firing " << i << " came early";
      }
    }
    // The timer still repeats and points to f, which dies with this round, so it must leave the
    // loop now.
    CFRunLoopTimerInvalidate(t);
    EXPECT_FALSE(CFRunLoopContainsTimer(CFRunLoopGetCurrent(), t, kCFRunLoopDefaultMode));
    CFRelease(t);
  }
}

TEST(CFRunLoopTimer, OneShotFiresOnceAndLeavesTheLoop) {
  Firings f;
  // f.stopAfter stays 0, so the call-out does not stop the loop and the run has to end by itself.
  CFRunLoopTimerRef t = makeTimer(CFAbsoluteTimeGetCurrent() + 0.02, 0, recordFiring, &f);
  CFRunLoopAddTimer(CFRunLoopGetCurrent(), t, kCFRunLoopDefaultMode);
  // With its only timer spent the loop has nothing left and finishes.
  EXPECT_EQ(kCFRunLoopRunFinished, CFRunLoopRunInMode(kCFRunLoopDefaultMode, kWatchdog, false));
  EXPECT_EQ(1u, f.at.size());
  EXPECT_FALSE(CFRunLoopTimerIsValid(t));
  EXPECT_EQ(1, CFGetRetainCount(t));  // the loop gave its reference back
  CFRelease(t);
}

TEST(CFRunLoopTimer, CallOutMayInvalidateAnotherDueTimer) {
  struct Pair {
    CFRunLoopTimerRef other = nullptr;
    int firstRuns = 0, otherRuns = 0;
  } pair;
  // Lambdas without captures convert to plain C callbacks; what they share goes through info.
  auto first = [](CFRunLoopTimerRef, void* info) {
    auto* p = static_cast<Pair*>(info);
    ++p->firstRuns;
    CFRunLoopTimerInvalidate(p->other);
  };
  auto other = [](CFRunLoopTimerRef, void* info) { ++static_cast<Pair*>(info)->otherRuns; };
  CFAbsoluteTime now = CFAbsoluteTimeGetCurrent();
  CFRunLoopTimerRef a = makeTimer(now + 0.01, 0, first, &pair);
  // Due 1 ms after a, so a fires first and invalidates it. A loop that collects its due timers up
  // front must check each one again before calling it.
  pair.other = makeTimer(now + 0.011, 0, other, &pair);
  CFRunLoopAddTimer(CFRunLoopGetCurrent(), a, kCFRunLoopDefaultMode);
  CFRunLoopAddTimer(CFRunLoopGetCurrent(), pair.other, kCFRunLoopDefaultMode);
  std::this_thread::sleep_for(std::chrono::milliseconds(30));  // both due in the same pass
  EXPECT_EQ(kCFRunLoopRunFinished, CFRunLoopRunInMode(kCFRunLoopDefaultMode, kWatchdog, false));
  EXPECT_EQ(1, pair.firstRuns);
  EXPECT_EQ(0, pair.otherRuns);
  // A timer that fired once and one that was invalidated have both left the loop; only the test's
  // references remain.
  CFRelease(a);
  CFRelease(pair.other);
}

TEST(CFRunLoopTimer, AddedFromAnotherThreadWakesTheSleepingLoop) {
  // Without it the loop would be empty at the start and finish before the other thread adds the
  // timer.
  Idle idle;
  Firings f;
  f.stopAfter = 1;
  CFRunLoopRef loop = CFRunLoopGetCurrent();
  CFRunLoopTimerRef t = makeTimer(0, 0, recordFiring, &f);
  CFAbsoluteTime start = CFAbsoluteTimeGetCurrent();
  {
    Later add(0.05, [&] {
      // The date comes first: the timer was made with date 0, long past, and would fire at once if
      // added before being moved.
      CFRunLoopTimerSetNextFireDate(t, CFAbsoluteTimeGetCurrent() + 0.05);
      CFRunLoopAddTimer(loop, t, kCFRunLoopDefaultMode);
    });
    EXPECT_EQ(kCFRunLoopRunStopped, CFRunLoopRunInMode(kCFRunLoopDefaultMode, kWatchdog, false));
  }
  EXPECT_EQ(1u, f.at.size());
  // The firing is due about 0.1 s after the start. A loop that was not woken would sleep on
  // towards the 10 s timeout.
  EXPECT_LT(elapsedSince(start), kWatchdog / 2);
  CFRelease(t);
}

TEST(CFRunLoopSource, SignalFromAnotherThreadRunsOnTheLoopThread) {
  struct Case {
    Boolean returnAfterSourceHandled;
    CFRunLoopRunResult expected;
  } cases[] = {{false, kCFRunLoopRunStopped}, {true, kCFRunLoopRunHandledSource}};
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.returnAfterSourceHandled));
    Probe probe;
    // In the first case the source stops the loop itself; in the second nothing does, and the run
    // must return by itself after handling the source.
    probe.stopOnRun = !c.returnAfterSourceHandled;
    CFRunLoopSourceRef s = probe.makeSource();
    CFRunLoopRef loop = CFRunLoopGetCurrent();
    CFRunLoopAddSource(loop, s, kCFRunLoopDefaultMode);
    {
      Later signal(0.05, [&] {
        CFRunLoopSourceSignal(s);
        // Signalling only marks the source as pending; the sleeping loop has to be woken to look
        // at it.
        CFRunLoopWakeUp(loop);
      });
      EXPECT_EQ(c.expected,
                CFRunLoopRunInMode(kCFRunLoopDefaultMode, kWatchdog, c.returnAfterSourceHandled));
    }
    EXPECT_EQ(1, probe.runs);
    // The source ran on the thread that runs the loop, not on the one that signalled it.
    EXPECT_TRUE(pthread_equal(probe.thread, pthread_self()));
    CFRunLoopRemoveSource(loop, s, kCFRunLoopDefaultMode);
    EXPECT_EQ(1, probe.cancels);
    CFRelease(s);
  }
}

TEST(CFRunLoopSource, RemovedOrInvalidatedSourceDoesNotRun) {
  for (bool invalidate : {false, true}) {
    SCOPED_TRACE(invalidate);
    Idle idle;
    Probe probe;
    CFRunLoopSourceRef s = probe.makeSource();
    CFRunLoopAddSource(CFRunLoopGetCurrent(), s, kCFRunLoopDefaultMode);
    // Signalled while still in the loop, so a run is pending when the source is taken out, and
    // that pending run must be dropped.
    CFRunLoopSourceSignal(s);
    if (invalidate)
      CFRunLoopSourceInvalidate(s);
    else
      CFRunLoopRemoveSource(CFRunLoopGetCurrent(), s, kCFRunLoopDefaultMode);
    // The Idle source keeps the loop waiting for the full 0.05 s; without it the run would finish
    // at once and prove little.
    EXPECT_EQ(kCFRunLoopRunTimedOut, CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.05, false));
    EXPECT_EQ(0, probe.runs);
    EXPECT_EQ(1, probe.cancels);
    EXPECT_FALSE(CFRunLoopContainsSource(CFRunLoopGetCurrent(), s, kCFRunLoopDefaultMode));
    EXPECT_EQ(1, CFGetRetainCount(s));
    CFRelease(s);
  }
}

TEST(CFRunLoopSource, ContextInfoIsRetainedAndReleased) {
  static int retains, releases;
  // The callbacks capture nothing, so the counters are static and must be reset in case the test
  // is repeated in one process.
  retains = releases = 0;
  CFRunLoopSourceContext c{};
  c.retain = [](const void* info) { ++retains; return info; };
  c.release = [](const void*) { ++releases; };
  CFRunLoopSourceRef s = CFRunLoopSourceCreate(kCFAllocatorDefault, 0, &c);
  CFRunLoopAddSource(CFRunLoopGetCurrent(), s, kCFRunLoopDefaultMode);
  CFRelease(s);
  EXPECT_EQ(0, releases);  // still held by the loop
  // The loop holds the last reference, so taking the source out frees it and releases info; s must
  // not be used after this. The single retain shows that adding the source to the loop did not
  // retain info again.
  CFRunLoopSourceInvalidate(s);
  EXPECT_EQ(1, retains);
  EXPECT_EQ(1, releases);
}

namespace {

struct Reader {
  int fd;
  std::vector<std::string> chunks;
  bool reenable = false;
  static void callBack(CFFileDescriptorRef f, CFOptionFlags types, void* info) {
    auto* r = static_cast<Reader*>(info);
    EXPECT_EQ(CFOptionFlags(kCFFileDescriptorReadCallBack), types);
    char buf[64];
    ssize_t n = read(CFFileDescriptorGetNativeDescriptor(f), buf, sizeof buf);
    // End of file and errors are recorded as an empty chunk, so the number of chunks equals the
    // number of calls.
    r->chunks.emplace_back(buf, n > 0 ? size_t(n) : 0);
    // The descriptor's callback is switched off once it fires; enabling it from inside the call
    // asks for one more.
    if (r->reenable) CFFileDescriptorEnableCallBacks(f, kCFFileDescriptorReadCallBack);
  }
};

}  // namespace

TEST(CFFileDescriptor, ReadCallBackIsOneShotUntilEnabledAgain) {
  int p[2];
  ASSERT_EQ(0, pipe(p));
  Reader r{p[0], {}};
  CFFileDescriptorContext c{};
  c.info = &r;
  // true hands p[0] over: invalidating the descriptor object closes it, so the test must not close
  // it as well.
  CFFileDescriptorRef f = CFFileDescriptorCreate(kCFAllocatorDefault, p[0], true, Reader::callBack, &c);
  CFRunLoopSourceRef s = CFFileDescriptorCreateRunLoopSource(kCFAllocatorDefault, f, 0);
  CFRunLoopAddSource(CFRunLoopGetCurrent(), s, kCFRunLoopDefaultMode);
  // Callbacks start disabled; without this the write below would go unnoticed and the run would
  // time out.
  CFFileDescriptorEnableCallBacks(f, kCFFileDescriptorReadCallBack);
  {
    Later write1(0.05, [&] { ASSERT_EQ(3, write(p[1], "one", 3)); });
    EXPECT_EQ(kCFRunLoopRunHandledSource, CFRunLoopRunInMode(kCFRunLoopDefaultMode, kWatchdog, true));
  }
  ASSERT_EQ(1u, r.chunks.size());
  EXPECT_EQ("one", r.chunks[0]);

  // These bytes stay in the pipe, since no callback is enabled, and are read by the next enabled
  // call below.
  ASSERT_EQ(3, write(p[1], "two", 3));
  EXPECT_EQ(kCFRunLoopRunTimedOut, CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.05, true));
  EXPECT_EQ(1u, r.chunks.size()) << "called back without being enabled again";

  // Enabled from another thread while the loop sleeps; end of file counts as readable.
  r.reenable = true;
  // With the write end closed, the pipe still gives "two" first and only then end of file.
  close(p[1]);
  {
    // The data is already waiting, so enabling has to wake the loop by itself. The first run reads
    // "two" and enables again; the second sees the end of file and records "".
    Later enable(0.05, [&] { CFFileDescriptorEnableCallBacks(f, kCFFileDescriptorReadCallBack); });
    EXPECT_EQ(kCFRunLoopRunHandledSource, CFRunLoopRunInMode(kCFRunLoopDefaultMode, kWatchdog, true));
    EXPECT_EQ(kCFRunLoopRunHandledSource, CFRunLoopRunInMode(kCFRunLoopDefaultMode, kWatchdog, true));
  }
  ASSERT_EQ(3u, r.chunks.size());
  EXPECT_EQ("two", r.chunks[1]);
  EXPECT_EQ("", r.chunks[2]);

  CFFileDescriptorInvalidate(f);
  EXPECT_FALSE(CFRunLoopContainsSource(CFRunLoopGetCurrent(), s, kCFRunLoopDefaultMode));
  // fcntl fails on a closed descriptor number, which shows that invalidating closed it.
  EXPECT_EQ(-1, fcntl(p[0], F_GETFD)) << "closeOnInvalidate left the descriptor open";
  CFRelease(s);
  CFRelease(f);
}

TEST(CFRunLoop, StopFromAnotherThreadEndsRunAndRunInMode) {
  Idle idle;
  CFRunLoopRef loop = CFRunLoopGetCurrent();
  {
    Later stop(0.05, [&] { CFRunLoopStop(loop); });
    EXPECT_EQ(kCFRunLoopRunStopped, CFRunLoopRunInMode(kCFRunLoopDefaultMode, kWatchdog, false));
  }
  // CFRunLoopRun has no bound of its own: a timer stands watch.
  Firings watchdog;
  // If the timer fires, recordFiring stops the loop, so a broken stop shows as an entry in at
  // after 10 s instead of a hang.
  watchdog.stopAfter = 1;
  CFRunLoopTimerRef t = makeTimer(CFAbsoluteTimeGetCurrent() + kWatchdog, 0, recordFiring, &watchdog);
  CFRunLoopAddTimer(loop, t, kCFRunLoopDefaultMode);
  {
    Later stop(0.05, [&] { CFRunLoopStop(loop); });
    CFRunLoopRun();
  }
  EXPECT_TRUE(watchdog.at.empty()) << "CFRunLoopRun ended only by the watchdog";
  // It would otherwise stay due in the shared loop and later write to a dead Firings.
  CFRunLoopTimerInvalidate(t);
  CFRelease(t);
}

TEST(CFRunLoop, TimesOutOrFinishes) {
  {
    Idle idle;
    CFAbsoluteTime start = CFAbsoluteTimeGetCurrent();
    EXPECT_EQ(kCFRunLoopRunTimedOut, CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.1, false));
    EXPECT_GE(elapsedSince(start), 0.1);
  }
  // The Idle has left with its block, so the loop is empty and returns at once. This also needs
  // the earlier tests to have left nothing behind.
  EXPECT_EQ(kCFRunLoopRunFinished, CFRunLoopRunInMode(kCFRunLoopDefaultMode, kWatchdog, false));
}

TEST(CFRunLoop, StopBeforeRunEndsTheNextRunOnly) {
  Idle idle;
  // No run is active, so the stop is kept for the next run, which uses it up; the run after that
  // must last until its timeout.
  CFRunLoopStop(CFRunLoopGetCurrent());
  EXPECT_EQ(kCFRunLoopRunStopped, CFRunLoopRunInMode(kCFRunLoopDefaultMode, kWatchdog, false));
  EXPECT_EQ(kCFRunLoopRunTimedOut, CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.02, false));
}

TEST(CFRunLoop, NestedRunIsStoppedAloneAndOuterGoesOn) {
  // A timer of the outer run runs the loop again; a source signalled from
  // another thread stops only that inner run; the second inner run's
  // timer call-out then stops the outer one.
  struct Nest {
    std::atomic<bool> nested{false};
    std::vector<CFRunLoopRunResult> inner;
  } nest;
  CFRunLoopSourceContext c{};
  c.info = &nest;
  c.perform = [](void* info) {
    // A signal that arrives while only the outer run is active does nothing, so the source can
    // never stop the outer run.
    if (static_cast<Nest*>(info)->nested) CFRunLoopStop(CFRunLoopGetCurrent());
  };
  CFRunLoopSourceRef s = CFRunLoopSourceCreate(kCFAllocatorDefault, 0, &c);
  CFRunLoopAddSource(CFRunLoopGetCurrent(), s, kCFRunLoopDefaultMode);
  auto outerTimer = [](CFRunLoopTimerRef, void* info) {
    auto* n = static_cast<Nest*>(info);
    if (n->nested) return;  // the timer fires inside the inner run too
    n->nested = true;
    // Runs the same loop in the same mode, so this timer and the source are served here as well.
    // The call returns when the source stops the inner run, and only then does the outer run go
    // on.
    n->inner.push_back(CFRunLoopRunInMode(kCFRunLoopDefaultMode, kWatchdog, false));
    n->nested = false;
    // First firing: one inner result, so the outer run continues. Next one outside an inner run:
    // two results, and as the inner run is over this stop applies to the outer run.
    if (n->inner.size() == 2) CFRunLoopStop(CFRunLoopGetCurrent());
  };
  CFRunLoopTimerRef t = makeTimer(CFAbsoluteTimeGetCurrent(), 0.01, outerTimer, &nest);
  CFRunLoopAddTimer(CFRunLoopGetCurrent(), t, kCFRunLoopDefaultMode);
  CFRunLoopRef loop = CFRunLoopGetCurrent();
  CFRunLoopRunResult outer = runWhile([&](const std::atomic<bool>& done) {
    for (int i = 0; i < 2000 && !done; ++i) {  // bounded: 10 s at most
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      // Signalled again and again, because a signal that falls between two inner runs is spent
      // without stopping anything.
      CFRunLoopSourceSignal(s);
      CFRunLoopWakeUp(loop);
    }
  });
  EXPECT_EQ(kCFRunLoopRunStopped, outer);
  EXPECT_EQ((std::vector<CFRunLoopRunResult>{kCFRunLoopRunStopped, kCFRunLoopRunStopped}), nest.inner);
  CFRunLoopTimerInvalidate(t);
  CFRelease(t);
  CFRunLoopSourceInvalidate(s);
  CFRelease(s);
}

TEST(CFRunLoop, OneLoopPerThreadAndOneMain) {
  CFRunLoopRef mine = CFRunLoopGetCurrent();
  EXPECT_EQ(mine, CFRunLoopGetCurrent());
  EXPECT_EQ(CFRunLoopGetMain(), mine);  // gtest runs tests on the main thread
  CFRunLoopRef theirs = nullptr, theirMain = nullptr;
  // The thread is joined at once, so both values are set before they are read. Its loop may be
  // gone with it, so theirs is compared and not used.
  std::thread([&] {
    theirs = CFRunLoopGetCurrent();
    theirMain = CFRunLoopGetMain();
  }).join();
  EXPECT_NE(mine, theirs);
  EXPECT_EQ(mine, theirMain);
}

TEST(CFRunLoop, OtherThreadsMayChangeItsSourcesAndTimersWhileItRuns) {
  // Run under the thread sanitizer this shows the loop's lists are guarded.
  Idle idle;
  CFRunLoopRef loop = CFRunLoopGetCurrent();
  std::atomic<int> performed{0}, fired{0};
  CFRunLoopRunResult r = runWhile([&](const std::atomic<bool>& done) {
    // Each round adds a source and a timer, leaves them about half a millisecond to run, and takes
    // them out again while the loop may be serving them. 300 rounds take at least 0.15 s.
    for (int i = 0; i < 300 && !done; ++i) {
      CFRunLoopSourceContext c{};
      c.info = &performed;
      c.perform = [](void* info) { ++*static_cast<std::atomic<int>*>(info); };
      // The order cycles through 0, 1 and 2, so new sources do not all rank the same in the loop.
      CFRunLoopSourceRef s = CFRunLoopSourceCreate(kCFAllocatorDefault, i % 3, &c);
      CFRunLoopAddSource(loop, s, kCFRunLoopDefaultMode);
      CFRunLoopSourceSignal(s);
      CFRunLoopWakeUp(loop);
      CFRunLoopTimerContext tc{};
      tc.info = &fired;
      CFRunLoopTimerRef t = CFRunLoopTimerCreate(
          kCFAllocatorDefault, CFAbsoluteTimeGetCurrent(), 0.001, 0, 0,
          [](CFRunLoopTimerRef, void* info) { ++*static_cast<std::atomic<int>*>(info); }, &tc);
      CFRunLoopAddTimer(loop, t, kCFRunLoopDefaultMode);
      std::this_thread::sleep_for(std::chrono::microseconds(500));
      // Odd rounds remove and even rounds invalidate, so both ways out of the loop race with its
      // own thread.
      if (i % 2)
        CFRunLoopRemoveSource(loop, s, kCFRunLoopDefaultMode);
      else
        CFRunLoopSourceInvalidate(s);
      CFRunLoopTimerInvalidate(t);
      CFRelease(s);
      CFRelease(t);
    }
    // The Idle keeps the loop from ending by itself, so without this stop the run would last until
    // the timeout and not come back as stopped.
    CFRunLoopStop(loop);
  });
  EXPECT_EQ(kCFRunLoopRunStopped, r);
  // How many rounds get through depends on timing, so the check asks only for some.
  EXPECT_GT(performed, 0);
  EXPECT_GT(fired, 0);
}
