// Stand-in for the Mach scalar and port types and the kernel return codes
// that the thread calls use. No messages, no other port rights.
#pragma once

typedef unsigned int natural_t;
typedef int integer_t;
typedef int boolean_t;
typedef int kern_return_t;

typedef natural_t mach_port_t;
typedef natural_t mach_port_name_t;
typedef mach_port_t thread_t;
typedef mach_port_t thread_act_t;
typedef mach_port_t task_t;
typedef mach_port_t ipc_space_t;
typedef natural_t mach_msg_type_number_t;

#define MACH_PORT_NULL ((mach_port_t)0)

#define KERN_SUCCESS 0
#define KERN_INVALID_ARGUMENT 4
#define KERN_FAILURE 5
#define KERN_INVALID_NAME 15
#define KERN_INVALID_POLICY 21

typedef struct {
  integer_t seconds;
  integer_t microseconds;
} time_value_t;

typedef int policy_t;
#define POLICY_TIMESHARE 1
#define POLICY_RR 2
#define POLICY_FIFO 4
