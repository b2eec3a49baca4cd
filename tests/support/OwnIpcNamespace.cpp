// Linked into every test program that raises the updater's presence flag or
// starts an updater: the program, and everything it starts, gets System V IPC
// of its own before main, so that a person's updater or another clone's test
// never meets this one's flag under the machine-wide key.
#include <sched.h>

#include <cstdio>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace {

bool writeFile(const char* path, const std::string& text) {
  const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ::close(fd);
  return ok;
}

// Without root, a user namespace that maps only our own ids grants the
// right to make the IPC namespace.
bool enterOwnIpcNamespace() {
  if (::unshare(CLONE_NEWIPC) == 0) return true;
  const uid_t uid = ::geteuid();
  const gid_t gid = ::getegid();
  if (::unshare(CLONE_NEWUSER | CLONE_NEWIPC) != 0) return false;
  writeFile("/proc/self/setgroups", "deny");
  return writeFile("/proc/self/uid_map", std::to_string(uid) + " " + std::to_string(uid) + " 1\n") &&
         writeFile("/proc/self/gid_map", std::to_string(gid) + " " + std::to_string(gid) + " 1\n");
}

[[maybe_unused]] const bool entered = [] {
  if (enterOwnIpcNamespace()) return true;
  std::fputs("no IPC namespace of its own here: this test shares the machine's presence flag\n", stderr);
  return false;
}();

}  // namespace
