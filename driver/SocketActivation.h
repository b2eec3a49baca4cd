// A listening socket handed over by the service manager (LISTEN_PID and
// LISTEN_FDS, descriptors from 3 on), read without its library.
#pragma once

#include <optional>
#include <string>

#include <sys/types.h>

namespace kv30d {

constexpr int kFirstPassedFd = 3;

struct Activation {
  std::optional<int> fd;  // the passed socket, when one was passed to this process
  std::string problem;    // set when what was passed cannot be used
};

// Reads the two variables' values (null when unset) for the process `self`.
// Variables meant for another process (a parent's) pass nothing.
Activation parseActivation(const char* listenPid, const char* listenFds, pid_t self);

// The passed descriptor must be a listening Unix stream socket; returns what is wrong, or "".
std::string checkPassedSocket(int fd);

// Takes the socket from the environment and removes the variables, so that no
// program the driver starts takes them for its own.
Activation takeActivation();

}  // namespace kv30d
