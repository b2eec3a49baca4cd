// Stand-in for thread_info: the basic information and the scheduling
// information of each policy. Every thread reports the timeshare policy;
// times, usage and run state are not tracked.
#pragma once

#include <mach/mach_types.h>

typedef natural_t thread_flavor_t;
typedef integer_t* thread_info_t;

#define THREAD_BASIC_INFO 3
#define THREAD_SCHED_TIMESHARE_INFO 10
#define THREAD_SCHED_RR_INFO 11
#define THREAD_SCHED_FIFO_INFO 12

struct thread_basic_info {
  time_value_t user_time;
  time_value_t system_time;
  integer_t cpu_usage;
  policy_t policy;
  integer_t run_state;
  integer_t flags;
  integer_t suspend_count;
  integer_t sleep_time;
};
typedef struct thread_basic_info thread_basic_info_data_t;
#define THREAD_BASIC_INFO_COUNT ((mach_msg_type_number_t)(sizeof(thread_basic_info_data_t) / sizeof(natural_t)))

#define TH_STATE_RUNNING 1

struct policy_timeshare_info {
  integer_t max_priority;
  integer_t base_priority;
  integer_t cur_priority;
  boolean_t depressed;
  integer_t depress_priority;
};
typedef struct policy_timeshare_info policy_timeshare_info_data_t;
#define POLICY_TIMESHARE_INFO_COUNT ((mach_msg_type_number_t)(sizeof(policy_timeshare_info_data_t) / sizeof(integer_t)))

struct policy_rr_info {
  integer_t max_priority;
  integer_t base_priority;
  integer_t quantum;
  boolean_t depressed;
  integer_t depress_priority;
};
typedef struct policy_rr_info policy_rr_info_data_t;
#define POLICY_RR_INFO_COUNT ((mach_msg_type_number_t)(sizeof(policy_rr_info_data_t) / sizeof(integer_t)))

struct policy_fifo_info {
  integer_t max_priority;
  integer_t base_priority;
  boolean_t depressed;
  integer_t depress_priority;
};
typedef struct policy_fifo_info policy_fifo_info_data_t;
#define POLICY_FIFO_INFO_COUNT ((mach_msg_type_number_t)(sizeof(policy_fifo_info_data_t) / sizeof(integer_t)))

#ifdef __cplusplus
extern "C" {
#endif

// *count is the room in info (in integers) and becomes what was written.
// KERN_INVALID_ARGUMENT for an unknown thread or flavor or too little
// room; KERN_INVALID_POLICY when asked for a policy the thread does not have.
kern_return_t thread_info(thread_act_t thread, thread_flavor_t flavor, thread_info_t info,
                          mach_msg_type_number_t* count);

#ifdef __cplusplus
}
#endif
