#include "sim/daemon/SocketDirectory.h"

#include <cerrno>
#include <cstring>

#include <sys/stat.h>
#include <unistd.h>

namespace kv30sim {

std::string prepareSocketDirectory(const std::string& socketPath) {
  size_t slash = socketPath.rfind('/');
  std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : socketPath.substr(0, slash);
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
    return "cannot create " + dir + ": " + std::strerror(errno);
  struct stat st;
  if (::lstat(dir.c_str(), &st) != 0) return "cannot inspect " + dir + ": " + std::strerror(errno);
  if (!S_ISDIR(st.st_mode)) return dir + " is not a directory";
  if (st.st_uid != ::getuid()) return dir + " belongs to another user";
  if (st.st_mode & 077) return dir + " is open to other users (want mode 0700)";
  return {};
}

}  // namespace kv30sim
