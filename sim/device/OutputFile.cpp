/*
 * Writes a whole file under a temporary name beside the target, then renames it over the target.
 * Any failure before the rename leaves the old file as it was.
 */
#include "sim/device/OutputFile.h"

#include <cerrno>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kv30sim {

namespace {

std::string failed(const std::string& what, const std::string& path) {
  return "cannot " + what + " " + path + ": " + std::strerror(errno);
}

bool writeAll(int fd, const void* data, size_t size) {
  const auto* p = static_cast<const char*>(data);
  while (size > 0) {
    ssize_t n = ::write(fd, p, size);
    // A signal may interrupt the write before any byte is taken; that is retried, not reported.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

std::string writeOutputFile(const std::string& path, const void* data, size_t size) {
  struct stat st {};
  // lstat looks at a link itself, so the owner checked is the link's, not its target's.
  if (::lstat(path.c_str(), &st) == 0) {
    if (st.st_uid != ::getuid()) return path + " belongs to another user; not replacing it";
    if (!S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) return path + " is not a regular file";
  } else if (errno != ENOENT) {
    return failed("inspect", path);
  }
  size_t slash = path.rfind('/');
  std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  // For out/fw.bin the pattern is out/.fw.bin.XXXXXX. Staying in the same folder keeps the rename
  // within one file system.
  std::string temp = (slash == std::string::npos ? "" : folder) + "." + name + ".XXXXXX";
  std::vector<char> tempName(temp.begin(), temp.end());
  tempName.push_back('\0');
  int fd = ::mkostemp(tempName.data(), O_CLOEXEC);  // a new file: no link is followed
  if (fd < 0) return failed("write", path);
  // The mask can only be read by setting it, so it is put back at once. mkostemp creates the file
  // for its owner only; mask 022 then gives 0644.
  mode_t mask = ::umask(0);
  ::umask(mask);
  bool ok = writeAll(fd, data, size) && ::fchmod(fd, 0666 & ~mask) == 0 && ::fsync(fd) == 0;
  // close stands first so that it runs even after a failed write.
  ok = ::close(fd) == 0 && ok;
  // rename replaces the path itself, a link included, never what a link points to.
  if (!ok || ::rename(tempName.data(), path.c_str()) != 0) {
    // The text is made before unlink, which could overwrite errno.
    std::string error = failed("write", path);
    ::unlink(tempName.data());
    return error;
  }
  return {};
}

}  // namespace kv30sim
