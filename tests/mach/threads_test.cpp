// Thread ports and the priorities the worker thread reads and sets.
#include <gtest/gtest.h>
#include <mach/mach.h>

#include <future>
#include <thread>

// Sets a thread's precedence and reads the resulting base priority back, through ports from
// pthread_mach_thread_np. The tests pair setPrecedence with basePriority, on the calling thread
// and on short-lived ones, and then check which ports, flavors and sizes are refused. A precedence
// set on the calling thread outlasts its test, so a test that expects 31 there must set 0 first.
static_assert(THREAD_BASIC_INFO_COUNT == 10, "basic info is ten integers");
static_assert(POLICY_TIMESHARE_INFO_COUNT == 5 && POLICY_RR_INFO_COUNT == 5 && POLICY_FIFO_INFO_COUNT == 4,
              "scheduling infos have the platform's sizes");

namespace {

// The base priority as the worker reads it: basic info, then the policy's.
integer_t basePriority(mach_port_t port) {
  thread_basic_info_data_t basic;
  mach_msg_type_number_t count = THREAD_BASIC_INFO_COUNT;
  // -1 can't be mistaken for a priority, since the tests expect values from 0 to 63.
  if (thread_info(port, THREAD_BASIC_INFO, reinterpret_cast<thread_info_t>(&basic), &count) != KERN_SUCCESS)
    return -1;
  EXPECT_EQ(THREAD_BASIC_INFO_COUNT, count);
  EXPECT_EQ(POLICY_TIMESHARE, basic.policy);
  policy_timeshare_info_data_t ts;
  // The count goes in as room and comes back as integers filled, so it still holds 10 here and
  // must be set to this flavor's 5.
  count = POLICY_TIMESHARE_INFO_COUNT;
  if (thread_info(port, THREAD_SCHED_TIMESHARE_INFO, reinterpret_cast<thread_info_t>(&ts), &count) !=
      KERN_SUCCESS)
    return -1;
  EXPECT_EQ(POLICY_TIMESHARE_INFO_COUNT, count);
  return ts.base_priority;
}

kern_return_t setPrecedence(mach_port_t port, integer_t importance) {
  thread_precedence_policy_data_t p{importance};
  return thread_policy_set(port, THREAD_PRECEDENCE_POLICY, reinterpret_cast<thread_policy_t>(&p),
                           THREAD_PRECEDENCE_POLICY_COUNT);
}

}  // namespace

TEST(MachThread, PortIsStablePerThread) {
  mach_port_t mine = pthread_mach_thread_np(pthread_self());
  EXPECT_NE(MACH_PORT_NULL, mine);
  EXPECT_EQ(mine, pthread_mach_thread_np(pthread_self()));
  mach_port_t theirs = MACH_PORT_NULL;
  // The join ends the thread before theirs is read, so the plain variable needs no lock.
  std::thread([&] { theirs = pthread_mach_thread_np(pthread_self()); }).join();
  EXPECT_NE(mine, theirs);
  // Giving up the reference must not change the thread's port: the next line asks for it again and
  // expects the same name.
  EXPECT_EQ(KERN_SUCCESS, mach_port_deallocate(mach_task_self(), mine));
  EXPECT_EQ(mine, pthread_mach_thread_np(pthread_self()));
  EXPECT_EQ(KERN_INVALID_NAME, mach_port_deallocate(mach_task_self(), 0x7777));
}

// The sum is clamped to 0 through 63: 31 + 40 = 71 reads as 63, and 31 - 40 = -9 reads as 0.
TEST(MachThread, BasePriorityIs31PlusThePrecedenceWithinRange) {
  struct Case {
    integer_t precedence, expected;
  } cases[] = {{0, 31}, {32, 63}, {40, 63}, {-10, 21}, {-40, 0}};
  mach_port_t port = pthread_mach_thread_np(pthread_self());
  std::promise<void> done;
  // This thread blocks until the promise is set, so its port stays valid through every case.
  std::thread otherThread([&] { done.get_future().wait(); });
  mach_port_t other = pthread_mach_thread_np(otherThread.native_handle());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.precedence);
    ASSERT_EQ(KERN_SUCCESS, setPrecedence(port, c.precedence));
    EXPECT_EQ(c.expected, basePriority(port));
    EXPECT_EQ(31, basePriority(other)) << "precedence leaked to another thread";
  }
  done.set_value();
  otherThread.join();
}

// A port lives as long as its thread: afterwards it answers nothing, and a
// new thread that the system gives the dead one's identifier starts at the
// base priority.
TEST(MachThread, PortGoesWithItsThread) {
  bool reused = false;
  // Whether an identifier is reused is up to the system, so pairs of threads are tried until one
  // is, 100 at most.
  for (int attempt = 0; attempt < 100 && !reused; ++attempt) {
    pthread_t first{};
    mach_port_t firstPort = MACH_PORT_NULL;
    std::thread([&] {
      first = pthread_self();
      firstPort = pthread_mach_thread_np(first);
      EXPECT_EQ(KERN_SUCCESS, setPrecedence(firstPort, 20));
      EXPECT_EQ(51, basePriority(firstPort));
    }).join();
    // Sixteen integers are more than the ten of basic info, so the refusal comes from the dead
    // port and not from lack of room.
    integer_t buf[16];
    mach_msg_type_number_t count = 16;
    EXPECT_EQ(KERN_INVALID_ARGUMENT, thread_info(firstPort, THREAD_BASIC_INFO, buf, &count));
    EXPECT_EQ(KERN_INVALID_NAME, mach_port_deallocate(mach_task_self(), firstPort));
    std::thread([&] {
      if (!pthread_equal(first, pthread_self())) return;
      reused = true;
      mach_port_t port = pthread_mach_thread_np(pthread_self());
      // The same pthread_t must still get a new port name, or a stale port would reach the wrong
      // thread.
      EXPECT_NE(firstPort, port);
      EXPECT_EQ(31, basePriority(port)) << "a new thread inherited a dead one's precedence";
    }).join();
  }
  // Without a reuse the checks inside the second thread never ran, so that counts as a failure.
  EXPECT_TRUE(reused) << "the system never gave a new thread a dead one's identifier";
}

TEST(MachThread, RefusesWhatItCannotAnswer) {
  mach_port_t port = pthread_mach_thread_np(pthread_self());
  integer_t buf[16];
  // Each case has one thing wrong: room one short (9 of 10, 4 of 5), a policy the thread doesn't
  // have, an unknown flavor, or a port that names no thread.
  struct Case {
    mach_port_t port;
    thread_flavor_t flavor;
    mach_msg_type_number_t room;
    kern_return_t expected;
  } cases[] = {
      {port, THREAD_BASIC_INFO, 9, KERN_INVALID_ARGUMENT},
      {port, THREAD_SCHED_TIMESHARE_INFO, 4, KERN_INVALID_ARGUMENT},
      {port, THREAD_SCHED_RR_INFO, POLICY_RR_INFO_COUNT, KERN_INVALID_POLICY},
      {port, THREAD_SCHED_FIFO_INFO, POLICY_FIFO_INFO_COUNT, KERN_INVALID_POLICY},
      {port, 99, 16, KERN_INVALID_ARGUMENT},
      {0x7777, THREAD_BASIC_INFO, 16, KERN_INVALID_ARGUMENT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flavor);
    mach_msg_type_number_t count = c.room;
    EXPECT_EQ(c.expected, thread_info(c.port, c.flavor, buf, &count));
  }
  integer_t importance = 5;
  // Here the flavor is wrong and the count right; the next line turns that round.
  EXPECT_EQ(KERN_INVALID_ARGUMENT, thread_policy_set(port, 1, &importance, 1));
  EXPECT_EQ(KERN_INVALID_ARGUMENT, thread_policy_set(port, THREAD_PRECEDENCE_POLICY, &importance, 0));
  EXPECT_EQ(KERN_INVALID_ARGUMENT, setPrecedence(0x7777, 5));
}
