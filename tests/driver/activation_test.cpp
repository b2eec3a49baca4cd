/*
 * Checks how the daemon decides whether it was handed a socket to serve on. parseActivation judges
 * the two strings and the process id, and checkPassedSocket then looks at a descriptor itself. An
 * empty string from the latter, or an empty problem from the former, means no objection.
 */
#include <gtest/gtest.h>

#include <cstdio>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "driver/SocketActivation.h"

namespace {

using kv30d::parseActivation;

TEST(DriverActivation, OneSocketPassedToThisProcessIsTheFirstPassedDescriptor) {
  struct Case {
    const char* pid;
    const char* fds;
    // Both false means that nothing was passed to this process, which is no error. Malformed ids
    // such as "42a" count as a problem, unlike a well-formed id of another process.
    bool fd;
    bool problem;
  } cases[] = {
      {nullptr, nullptr, false, false},                               // started by hand
      {"4242", "1", true, false},       {"4243", "1", false, false},  // meant for another process
      {"4242", "0", false, true},       {"4242", "2", false, true},  {"4242", nullptr, false, true},
      {"4242", "1x", false, true},      {"-4242", "1", false, true}, {"42a", "1", false, true},
      {nullptr, "1", false, true},
  };
  for (const Case& c : cases) {
    kv30d::Activation a = parseActivation(c.pid, c.fds, 4242);
    SCOPED_TRACE(std::string(c.pid ? c.pid : "(unset)") + " " + (c.fds ? c.fds : "(unset)"));
    EXPECT_EQ(a.fd.has_value(), c.fd);
    if (a.fd) {
      EXPECT_EQ(*a.fd, 3);
    }
    EXPECT_EQ(!a.problem.empty(), c.problem) << a.problem;
  }
}

TEST(DriverActivation, OnlyAListeningUnixStreamSocketIsTaken) {
  int listening = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;  // an abstract address of its own
  // Writing from the second byte leaves the first one zero, which on Linux makes the address
  // abstract, without a file; the process id keeps parallel runs apart.
  std::snprintf(addr.sun_path + 1, sizeof addr.sun_path - 1, "kv30d-activation-test-%d", ::getpid());
  ASSERT_EQ(::bind(listening, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(listening, 1), 0);
  EXPECT_EQ(kv30d::checkPassedSocket(listening), "");

  int unbound = ::socket(AF_UNIX, SOCK_STREAM, 0);
  int datagram = ::socket(AF_UNIX, SOCK_DGRAM, 0);
  int inet = ::socket(AF_INET, SOCK_STREAM, 0);
  int pipeEnds[2];
  ASSERT_EQ(::pipe(pipeEnds), 0);
  // Not listening, wrong type, wrong family, no socket, no descriptor.
  for (int fd : {unbound, datagram, inet, pipeEnds[0], -1}) EXPECT_NE(kv30d::checkPassedSocket(fd), "") << fd;
  for (int fd : {listening, unbound, datagram, inet, pipeEnds[0], pipeEnds[1]}) ::close(fd);
}

}  // namespace
