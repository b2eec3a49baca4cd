// Stand-in for the Mach interface a POSIX program uses to read and set its
// threads' scheduling: thread ports, thread_info, thread_policy_set, the
// task port. Threads are only numbered here; nothing reaches a kernel.
#pragma once

#include <pthread.h>

#include <mach/mach_types.h>
#include <mach/thread_info.h>
#include <mach/thread_policy.h>

#ifdef __cplusplus
extern "C" {
#endif

// The port of a POSIX thread, the same number every time for that thread.
// (On the platform this comes with pthread.h.) A thread handle that the
// system reuses after a thread ended keeps the port and the precedence.
mach_port_t pthread_mach_thread_np(pthread_t thread);

task_t mach_task_self(void);
// Thread ports are not counted references: releasing a known name
// succeeds and changes nothing.
kern_return_t mach_port_deallocate(ipc_space_t task, mach_port_name_t name);

#ifdef __cplusplus
}
#endif
