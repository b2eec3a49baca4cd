/*
 * Works out the socket's path from the environment and checks, by folder owner and mode and by the
 * peer's user ID, that both ends belong to one user.
 */
#include <kv30/SocketPath.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kv30::wire {

std::string socketDirectory() {
  const char* xdg = std::getenv("XDG_RUNTIME_DIR");
  if (xdg && *xdg) return std::string(xdg) + "/kv30-sim";
  return "/tmp/kv30-sim-" + std::to_string(static_cast<unsigned long>(getuid()));
}

std::string socketPath() {
  const char* env = std::getenv(kSocketEnv);
  if (env && *env) return env;
  return socketDirectory() + "/kernel.sock";
}

std::string socketDirectoryOf(const std::string& socketPath) {
  size_t slash = socketPath.rfind('/');
  // "kernel.sock" gives ".", "/kernel.sock" gives "/", and "/run/x/kernel.sock" gives "/run/x".
  return slash == std::string::npos ? "." : slash == 0 ? "/" : socketPath.substr(0, slash);
}

std::string socketDirectoryProblem(const std::string& socketPath) {
  std::string dir = socketDirectoryOf(socketPath);
  struct stat st {};
  // lstat looks at a link itself, so a link to a folder fails the next test.
  if (::lstat(dir.c_str(), &st) != 0) return "cannot inspect " + dir + ": " + std::strerror(errno);
  if (!S_ISDIR(st.st_mode)) return dir + " is not a directory";
  if (st.st_uid != ::getuid()) return dir + " belongs to another user";
  // Mode 0750 leaves 050 under this mask and is refused; 0700 leaves 0.
  if (st.st_mode & 077) return dir + " is open to other users (want mode 0700)";
  return {};
}

std::string prepareSocketDirectory(const std::string& socketPath) {
  std::string dir = socketDirectoryOf(socketPath);
  // An existing folder is no error here, because the checks below judge it as well; a missing
  // parent is one.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return "cannot create " + dir + ": " + std::strerror(errno);
  return socketDirectoryProblem(socketPath);
}

bool peerIsThisUser(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && len == sizeof cred && cred.uid == ::getuid();
}

}  // namespace kv30::wire
