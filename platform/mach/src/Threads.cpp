// Stand-in for Mach thread ports, thread_info and thread_policy_set. Every
// thread reports the timeshare policy with base priority 31 plus the
// precedence last set on its port; the host's scheduling is left alone.
// A port, like its thread, lives while the thread runs: the table keeps
// live threads only, and a thread that reuses a dead one's identifier starts
// afresh.
#include <mach/mach.h>
#include <mach/mach_test_hooks.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <mutex>
#include <vector>

// Weak: only a test program defines it.
#pragma weak mach_test_port_deallocated

namespace {

constexpr integer_t kBasePriority = 31;
constexpr integer_t kMaxPriority = 63;
constexpr mach_port_t kTaskPort = 0x103;
constexpr mach_port_t kFirstThreadPort = 0x1003;
constexpr mach_port_t kPortStep = 0x100;

struct ThreadPort {
  pthread_t thread;
  clockid_t clock;  // the thread's CPU clock, which answers only while the thread lives
  mach_port_t port;
  integer_t precedence;
};

std::mutex gLock;
mach_port_t gNextPort = kFirstThreadPort;
std::vector<ThreadPort>& ports() {
  static auto* table = new std::vector<ThreadPort>;
  return *table;
}

bool alive(const ThreadPort& p) {
  timespec spent;
  return clock_gettime(p.clock, &spent) == 0;
}

ThreadPort* find(mach_port_t port) {
  for (auto& p : ports())
    if (p.port == port) return alive(p) ? &p : nullptr;
  return nullptr;
}

template <typename Info>
kern_return_t give(const Info& info, thread_info_t out, mach_msg_type_number_t* count) {
  constexpr auto needed = static_cast<mach_msg_type_number_t>(sizeof(Info) / sizeof(integer_t));
  if (*count < needed) return KERN_INVALID_ARGUMENT;
  std::memcpy(out, &info, sizeof info);
  *count = needed;
  return KERN_SUCCESS;
}

}  // namespace

mach_port_t pthread_mach_thread_np(pthread_t thread) {
  clockid_t clock;
  if (pthread_getcpuclockid(thread, &clock) != 0) return MACH_PORT_NULL;
  std::lock_guard<std::mutex> hold(gLock);
  auto& table = ports();
  table.erase(std::remove_if(table.begin(), table.end(), [](const ThreadPort& p) { return !alive(p); }), table.end());
  for (const auto& p : table)
    if (pthread_equal(p.thread, thread) && p.clock == clock) return p.port;
  table.push_back({thread, clock, gNextPort, 0});
  gNextPort += kPortStep;
  return table.back().port;
}

task_t mach_task_self(void) { return kTaskPort; }

kern_return_t mach_port_deallocate(ipc_space_t task, mach_port_name_t name) {
  if (task != kTaskPort) return KERN_INVALID_ARGUMENT;
  if (mach_test_port_deallocated) mach_test_port_deallocated(name);
  std::lock_guard<std::mutex> hold(gLock);
  return name == kTaskPort || find(name) ? KERN_SUCCESS : KERN_INVALID_NAME;
}

kern_return_t thread_info(thread_act_t thread, thread_flavor_t flavor, thread_info_t info,
                          mach_msg_type_number_t* count) {
  if (!info || !count) return KERN_INVALID_ARGUMENT;
  integer_t precedence;
  {
    std::lock_guard<std::mutex> hold(gLock);
    const ThreadPort* p = find(thread);
    if (!p) return KERN_INVALID_ARGUMENT;
    precedence = p->precedence;
  }
  integer_t priority = std::clamp(kBasePriority + precedence, 0, kMaxPriority);
  switch (flavor) {
    case THREAD_BASIC_INFO: {
      thread_basic_info_data_t basic{};
      basic.policy = POLICY_TIMESHARE;
      basic.run_state = TH_STATE_RUNNING;
      return give(basic, info, count);
    }
    case THREAD_SCHED_TIMESHARE_INFO:
      return give(policy_timeshare_info_data_t{kMaxPriority, priority, priority, 0, 0}, info, count);
    case THREAD_SCHED_RR_INFO:
    case THREAD_SCHED_FIFO_INFO:
      return KERN_INVALID_POLICY;
    default:
      return KERN_INVALID_ARGUMENT;
  }
}

kern_return_t thread_policy_set(thread_act_t thread, thread_policy_flavor_t flavor,
                                thread_policy_t policy_info, mach_msg_type_number_t count) {
  if (flavor != THREAD_PRECEDENCE_POLICY || !policy_info || count < THREAD_PRECEDENCE_POLICY_COUNT)
    return KERN_INVALID_ARGUMENT;
  std::lock_guard<std::mutex> hold(gLock);
  ThreadPort* p = find(thread);
  if (!p) return KERN_INVALID_ARGUMENT;
  p->precedence = policy_info[0];
  return KERN_SUCCESS;
}
