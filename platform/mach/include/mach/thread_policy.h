// Stand-in for thread_policy_set with the precedence policy only. The
// precedence is remembered and reported by thread_info (base priority 31
// plus the precedence, within 0..63); the host's scheduling is not changed.
#pragma once

#include <mach/mach_types.h>

typedef natural_t thread_policy_flavor_t;
typedef integer_t* thread_policy_t;

#define THREAD_PRECEDENCE_POLICY 3

struct thread_precedence_policy {
  integer_t importance;
};
typedef struct thread_precedence_policy thread_precedence_policy_data_t;
#define THREAD_PRECEDENCE_POLICY_COUNT ((mach_msg_type_number_t)(sizeof(thread_precedence_policy_data_t) / sizeof(integer_t)))

#ifdef __cplusplus
extern "C" {
#endif

kern_return_t thread_policy_set(thread_act_t thread, thread_policy_flavor_t flavor,
                                thread_policy_t policy_info, mach_msg_type_number_t count);

#ifdef __cplusplus
}
#endif
