// Stand-in for CFReadStream over a file descriptor. Leaves out clients,
// scheduling on run loops, status and error queries.
#include <CoreFoundation/CFStream.h>

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Objects.h"

struct CFOpaqueReadStream : cfrt::Object {
  explicit CFOpaqueReadStream(std::string p) : path(std::move(p)) {}
  ~CFOpaqueReadStream() override {
    if (fd >= 0) close(fd);
  }
  CFTypeID typeID() const override { return CFReadStreamGetTypeID(); }

  const std::string path;
  int fd = -1;
  bool opened = false;  // a stream opens once, as on the platform
  int error = 0;
};

CFTypeID CFReadStreamGetTypeID(void) {
  static const CFTypeID id = cfrt::registerType();
  return id;
}

CFReadStreamRef CFReadStreamCreateWithFile(CFAllocatorRef, CFURLRef fileURL) {
  if (!fileURL) return nullptr;
  return new CFOpaqueReadStream(fileURL->path);
}

Boolean CFReadStreamOpen(CFReadStreamRef stream) {
  if (!stream || stream->opened) return false;
  stream->opened = true;
  // Non-blocking, so that a FIFO in place of the file cannot hang the open.
  int fd = open(stream->path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  struct stat st{};
  if (fd < 0) {
    stream->error = errno;
    return false;
  }
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    stream->error = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    close(fd);
    return false;
  }
  stream->fd = fd;
  return true;
}

CFStreamError CFReadStreamGetError(CFReadStreamRef stream) {
  if (!stream || stream->error == 0) return {0, 0};
  return {kCFStreamErrorDomainPOSIX, stream->error};
}

CFIndex CFReadStreamRead(CFReadStreamRef stream, UInt8* buffer, CFIndex bufferLength) {
  if (!stream || stream->fd < 0 || !buffer || bufferLength < 0) return -1;
  for (;;) {
    ssize_t n = read(stream->fd, buffer, static_cast<size_t>(bufferLength));
    if (n >= 0) return n;
    if (errno != EINTR) {
      stream->error = errno;
      return -1;
    }
  }
}

void CFReadStreamClose(CFReadStreamRef stream) {
  if (!stream || stream->fd < 0) return;
  close(stream->fd);
  stream->fd = -1;
}
