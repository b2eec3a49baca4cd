// Whole-file reads for the stand-ins that decode files (images, property
// lists). Not part of the platform's interface.
#include <CoreFoundation/CFRuntime.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace cfrt {

bool readRegularFile(const char* path, size_t maxBytes, std::vector<UInt8>& bytes) {
  // Non-blocking, so that a FIFO in place of the file cannot hang us.
  int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat st;
  bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<size_t>(st.st_size) <= maxBytes;
  if (ok) {
    bytes.resize(static_cast<size_t>(st.st_size));
    size_t got = 0;
    while (ok && got < bytes.size()) {
      ssize_t n = read(fd, bytes.data() + got, bytes.size() - got);
      if (n > 0)
        got += static_cast<size_t>(n);
      else
        ok = n < 0 && errno == EINTR;
    }
  }
  close(fd);
  return ok;
}

}  // namespace cfrt
