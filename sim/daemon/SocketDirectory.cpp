/*
 * Creates the socket's directory and then checks it, so a directory that already existed meets the
 * same conditions as a new one.
 */
#include "sim/daemon/SocketDirectory.h"

#include <cerrno>
#include <cstring>

#include <sys/stat.h>

#include <kv30sim/wire.h>

namespace kv30sim {

std::string prepareSocketDirectory(const std::string& socketPath) {
  std::string dir = wire::socketDirectoryOf(socketPath);
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
    return "cannot create " + dir + ": " + std::strerror(errno);
  return wire::socketDirectoryProblem(socketPath);
}

}  // namespace kv30sim
