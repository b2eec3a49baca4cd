/*
 * Finds out whether a listening socket was passed to this process. The variables are parsed first,
 * then the descriptor itself is examined, and the variables are removed whatever the outcome. The
 * result is a descriptor, a problem text, or neither when nothing was meant for this process.
 */
#include "driver/SocketActivation.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kv30d {

namespace {

// A whole decimal number without sign or spaces, or nothing.
std::optional<long> number(const char* text) {
  // strtol would itself skip leading spaces and accept a sign, so the first character must already
  // be a digit.
  if (!text || *text < '0' || *text > '9') return std::nullopt;
  // strtol reports overflow through errno but never clears it, so an older error would look like
  // one.
  errno = 0;
  char* end = nullptr;
  long value = std::strtol(text, &end, 10);
  if (errno != 0 || *end != '\0') return std::nullopt;
  return value;
}

}  // namespace

Activation parseActivation(const char* listenPid, const char* listenFds, pid_t self) {
  Activation a;
  if (!listenPid && !listenFds) return a;
  // With only LISTEN_FDS set this gets null, and the missing process id is reported as a problem.
  auto pid = number(listenPid);
  if (!pid) {
    a.problem = "LISTEN_PID is not a process id";
    return a;
  }
  // LISTEN_FDS is not even read for another process, so a bad count there is no problem here.
  if (*pid != self) return a;
  auto count = number(listenFds);
  if (!count) {
    a.problem = "LISTEN_FDS is not a count";
  } else if (*count != 1) {
    a.problem = "expected one passed socket, got " + std::to_string(*count);
  } else {
    a.fd = kFirstPassedFd;
  }
  return a;
}

std::string checkPassedSocket(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::string("passed descriptor: ") + std::strerror(errno);
  if (!S_ISSOCK(st.st_mode)) return "passed descriptor is not a socket";
  int value = 0;
  socklen_t size = sizeof value;
  if (::getsockopt(fd, SOL_SOCKET, SO_DOMAIN, &value, &size) != 0 || value != AF_UNIX)
    return "passed socket is not a Unix socket";
  // getsockopt writes the length it used back into size, so it is set again before each call.
  size = sizeof value;
  if (::getsockopt(fd, SOL_SOCKET, SO_TYPE, &value, &size) != 0 || value != SOCK_STREAM)
    return "passed socket is not a stream socket";
  size = sizeof value;
  if (::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &value, &size) != 0 || value == 0)
    return "passed socket is not listening";
  return "";
}

Activation takeActivation() {
  // Parsing must come before the unsetenv calls, which may invalidate the strings getenv returned.
  Activation a = parseActivation(std::getenv("LISTEN_PID"), std::getenv("LISTEN_FDS"), ::getpid());
  ::unsetenv("LISTEN_PID");
  ::unsetenv("LISTEN_FDS");
  ::unsetenv("LISTEN_FDNAMES");
  if (a.fd && a.problem.empty()) {
    a.problem = checkPassedSocket(*a.fd);
    if (!a.problem.empty()) a.fd.reset();
  }
  return a;
}

}  // namespace kv30d
