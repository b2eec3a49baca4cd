// IOKit stand-in: framing of the kernel's wire protocol over a
// Unix-domain socket, and the translation of system errors.
#include "Link.h"

#include <IOKit/usb/IOUSBLib.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include <sys/time.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <unistd.h>

namespace iokit {

// The daemon answers with these codes and the stand-in hands them on unchanged.
static_assert(wire::ret::Success == kIOReturnSuccess);
static_assert(wire::ret::Error == kIOReturnError);
static_assert(wire::ret::NoMemory == kIOReturnNoMemory);
static_assert(wire::ret::NoResources == kIOReturnNoResources);
static_assert(wire::ret::NoDevice == kIOReturnNoDevice);
static_assert(wire::ret::NotPrivileged == kIOReturnNotPrivileged);
static_assert(wire::ret::BadArgument == kIOReturnBadArgument);
static_assert(wire::ret::BadMessageID == kIOReturnBadMessageID);
static_assert(wire::ret::Unsupported == kIOReturnUnsupported);
static_assert(wire::ret::NotOpen == kIOReturnNotOpen);
static_assert(wire::ret::Busy == kIOReturnBusy);
static_assert(wire::ret::NotReady == kIOReturnNotReady);
static_assert(wire::ret::MessageTooLarge == kIOReturnMessageTooLarge);
static_assert(wire::ret::NotFound == kIOReturnNotFound);
static_assert(wire::ret::PipeStalled == kIOUSBPipeStalled);

IOReturn ioReturnFromErrno(int error) {
  switch (error) {
    case 0: return kIOReturnSuccess;
    case ENOENT:
    case ECONNREFUSED: return kIOReturnNoDevice;  // no daemon: no such device
    case EPIPE:
    case ECONNRESET:
    case ETIMEDOUT: return kIOReturnNotResponding;
    case EACCES:
    case EPERM: return kIOReturnNotPrivileged;
    case ENOMEM:
    case ENOBUFS: return kIOReturnNoMemory;
    case ENAMETOOLONG:
    case EMSGSIZE: return kIOReturnBadArgument;
    case EPROTO: return kIOReturnIPCError;
    default: return kIOReturnError;
  }
}

namespace {

// A refusal (an untrusted folder, a kernel of another user, a full kernel) is
// said once while it lasts (empty: it ended): the updater would otherwise
// only show that no device is there, and the stand-in tries again and again.
void tellRefusal(const std::string& refusal) {
  static std::mutex mutex;
  static std::string told;
  std::lock_guard<std::mutex> hold(mutex);
  if (told == refusal) return;
  told = refusal;
  if (!refusal.empty()) std::fprintf(stderr, "IOKit: %s\n", refusal.c_str());
}

// No kernel at all is said once, with what would serve the socket: the
// updater itself only shows that no device is there.
void tellNoKernel(const std::string& path) {
  static std::atomic<bool> told{false};
  if (told.exchange(true)) return;
  std::fprintf(stderr,
               "IOKit: no kernel answers at %s; waiting for one: the simulator (kv30-sim start) or the driver for "
               "real devices (kv30d)\n",
               path.c_str());
}

}  // namespace

Link::~Link() { close(); }

void Link::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  start_ = end_ = 0;
}

IOReturn Link::fail(int error) {
  close();
  return ioReturnFromErrno(error);
}

IOReturn Link::connect() {
  close();
  const std::string path = wire::socketPath();
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof addr.sun_path) return ioReturnFromErrno(ENAMETOOLONG);
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  // No directory at all is a machine without the driver, not a refusal.
  struct stat st {};
  bool missing = ::lstat(wire::socketDirectoryOf(path).c_str(), &st) != 0;
  std::string problem = missing ? std::string() : wire::socketDirectoryProblem(path);
  if (missing) {
    tellRefusal("");
    tellNoKernel(path);
    return ioReturnFromErrno(ENOENT);
  }
  if (!problem.empty()) {
    tellRefusal("not trusting the kernel at " + path + ": " + problem);
    return ioReturnFromErrno(EACCES);
  }

  fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) return fail(errno);
  if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    if (errno == ENOENT || errno == ECONNREFUSED) {
      tellRefusal("");
      tellNoKernel(path);
    }
    return fail(errno);
  }
  if (!wire::peerIsThisUser(fd_)) {
    tellRefusal("not trusting the kernel at " + path + ": it runs as another user");
    return fail(EACCES);
  }
  timeval bound{kReplyTimeoutMs / 1000, (kReplyTimeoutMs % 1000) * 1000};
  if (::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound) != 0) return fail(errno);

  wire::HelloRequest hello{wire::kMagic, wire::kProtocolVersion};
  Frame reply;
  IOReturn r = call(wire::Type::Hello, &hello, sizeof hello, nullptr, 0, reply);
  if (r != kIOReturnSuccess) return r;
  wire::HelloReply answer{};
  if (!wire::readReply(reply.body, answer)) return fail(EPROTO);
  if (answer.result != wire::ret::Success) {
    if (answer.result == wire::ret::NoResources)
      tellRefusal("the kernel at " + path + " refused the connection: every connection slot is taken");
    close();
    return answer.result;
  }
  tellRefusal("");
  instance_ = answer.instance;
  // A kernel away from the default socket is named once, so that a person
  // can reach it from another terminal.
  static std::atomic<bool> named{false};
  const char* chosen = std::getenv(wire::kSocketEnv);
  if (chosen && *chosen && !named.exchange(true))
    std::printf("IOKit: the kernel is at %s (%s)\n", path.c_str(), wire::kSocketEnv);
  return kIOReturnSuccess;
}

IOReturn Link::send(uint16_t type, uint32_t id, const void* a, size_t na, const void* b,
                    size_t nb) {
  if (fd_ < 0) return ioReturnFromErrno(ECONNRESET);
  wire::Header header{static_cast<uint32_t>(na + nb), type, 0, id};
  iovec iov[3] = {{&header, sizeof header}, {const_cast<void*>(a), na}, {const_cast<void*>(b), nb}};
  msghdr msg{};
  msg.msg_iov = iov;
  msg.msg_iovlen = 3;
  size_t left = sizeof header + na + nb;
  while (left > 0) {
    ssize_t n = ::sendmsg(fd_, &msg, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return ioReturnFromErrno(errno);  // the reader sees the end and closes
    }
    left -= static_cast<size_t>(n);
    while (n > 0 && msg.msg_iovlen > 0) {
      size_t take = std::min(static_cast<size_t>(n), msg.msg_iov->iov_len);
      msg.msg_iov->iov_base = static_cast<uint8_t*>(msg.msg_iov->iov_base) + take;
      msg.msg_iov->iov_len -= take;
      n -= static_cast<ssize_t>(take);
      if (msg.msg_iov->iov_len == 0) {
        ++msg.msg_iov;
        --msg.msg_iovlen;
      }
    }
  }
  return kIOReturnSuccess;
}

bool Link::hasFrame() const {
  if (buffered() < sizeof(wire::Header)) return false;
  wire::Header header;
  std::memcpy(&header, in_.data() + start_, sizeof header);
  return buffered() >= sizeof header + header.size;
}

IOReturn Link::receive(Frame& frame) {
  if (in_.empty()) in_.resize(2 * (sizeof(wire::Header) + wire::kMaxBody));
  for (;;) {
    if (buffered() >= sizeof(wire::Header)) {
      std::memcpy(&frame.header, in_.data() + start_, sizeof frame.header);
      if (frame.header.size > wire::kMaxBody) return fail(EPROTO);
      size_t whole = sizeof frame.header + frame.header.size;
      if (buffered() >= whole) {
        const uint8_t* body = in_.data() + start_ + sizeof frame.header;
        frame.body.assign(body, body + frame.header.size);
        start_ += whole;
        if (start_ == end_) start_ = end_ = 0;
        return kIOReturnSuccess;
      }
    }
    if (fd_ < 0) return ioReturnFromErrno(ECONNRESET);
    if (start_ > 0 && in_.size() - end_ < sizeof(wire::Header) + wire::kMaxBody) {
      std::memmove(in_.data(), in_.data() + start_, buffered());
      end_ -= start_;
      start_ = 0;
    }
    // The socket's receive timeout bounds the wait: no poll per call.
    ssize_t n = ::recv(fd_, in_.data() + end_, in_.size() - end_, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(errno == EAGAIN || errno == EWOULDBLOCK ? ETIMEDOUT : errno);
    if (n == 0) return fail(ECONNRESET);
    end_ += static_cast<size_t>(n);
  }
}

IOReturn Link::call(wire::Type type, const void* a, size_t na, const void* b, size_t nb,
                    Frame& reply) {
  uint32_t id = nextId_++;
  if (nextId_ == 0) nextId_ = 1;
  IOReturn r = send(static_cast<uint16_t>(type), id, a, na, b, nb);
  if (r != kIOReturnSuccess) {
    close();
    return r;
  }
  r = receive(reply);
  if (r != kIOReturnSuccess) return r;
  // Replies come in order and this link carries no events: anything else
  // means the stream can no longer be trusted.
  if (reply.header.id != id || reply.header.type != (static_cast<uint16_t>(type) | wire::kReply) ||
      reply.body.size() < sizeof(int32_t))
    return fail(EPROTO);
  return kIOReturnSuccess;
}

}  // namespace iokit
