#include "kernel/Server.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <kv30/SocketPath.h>

namespace kv30::kernel {

namespace {

constexpr uint64_t kListenTag = ~uint64_t{0};
constexpr uint64_t kWakeTag = ~uint64_t{0} - 1;
// Watched descriptors carry this bit above the fd; clients carry their id alone.
constexpr uint64_t kWatchTag = uint64_t{1} << 32;
constexpr uint64_t kRefusedTag = uint64_t{1} << 33;
constexpr size_t kReadChunk = 65536;
constexpr int kReadsPerWake = 4;     // so that one busy peer cannot starve the others
constexpr int kAcceptsPerWake = 16;  // and so that peers that left are noticed between bursts
// Out of descriptors, the listening socket stays readable: it is left alone
// this long instead of being polled at full speed.
constexpr int64_t kAcceptPauseMs = 100;
// Connections refused for want of slots wait this long for their hello, and
// no more of them wait at once: past that, they are closed without a word.
constexpr int64_t kRefusedWaitMs = 1000;
constexpr size_t kRefusedKept = 16;
// epoll_wait takes an int of milliseconds: farther deadlines wait this long and look again.
constexpr int64_t kLongestWaitMs = 24 * 3600 * 1000;

int64_t steadyMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

bool fillAddress(const std::string& path, sockaddr_un& addr) {
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof addr.sun_path) return false;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  return true;
}

// Whether something answers at path (another kernel).
bool answering(const sockaddr_un& addr) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  bool ok = ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

}  // namespace

Server::Server(KernelConfig config) : kernel_(config, 0), epoch_(steadyMs()) {}

Server::~Server() {
  for (auto& [id, c] : clients_) ::close(c.fd);
  for (auto& [fd, r] : refused_) ::close(fd);
  if (listenFd_ >= 0) ::close(listenFd_);
  if (epollFd_ >= 0) ::close(epollFd_);
  if (wakeFd_ >= 0) ::close(wakeFd_);
}

int64_t Server::now() const { return steadyMs() - epoch_; }

std::string Server::listen(const std::string& path) {
  sockaddr_un addr;
  if (!fillAddress(path, addr)) return "socket path too long: " + path;
  std::string error = wire::prepareSocketDirectory(path);
  if (!error.empty()) return error;
  struct stat st;
  if (::lstat(path.c_str(), &st) == 0) {
    if (!S_ISSOCK(st.st_mode)) return path + " exists and is not a socket";
    if (answering(addr)) return "a kernel already runs at " + path;
    ::unlink(path.c_str());
  }
  listenFd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (listenFd_ < 0) return std::string("socket: ") + std::strerror(errno);
  if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
    return "cannot bind " + path + ": " + std::strerror(errno);
  if (::chmod(path.c_str(), 0600) != 0) return "cannot restrict " + path + " to its user: " + std::strerror(errno);
  if (::listen(listenFd_, 128) != 0) return std::string("listen: ") + std::strerror(errno);
  path_ = path;
  return startLoop();
}

std::string Server::adopt(int listeningFd) {
  sockaddr_un addr{};
  socklen_t size = sizeof addr;
  if (::getsockname(listeningFd, reinterpret_cast<sockaddr*>(&addr), &size) != 0 || addr.sun_family != AF_UNIX ||
      addr.sun_path[0] == '\0')
    return "the passed socket has no path";
  std::string path(addr.sun_path, strnlen(addr.sun_path, sizeof addr.sun_path));
  std::string problem = wire::socketDirectoryProblem(path);
  if (!problem.empty()) return problem;
  int flags = ::fcntl(listeningFd, F_GETFL);
  if (flags < 0 || ::fcntl(listeningFd, F_SETFL, flags | O_NONBLOCK) != 0 ||
      ::fcntl(listeningFd, F_SETFD, FD_CLOEXEC) != 0)
    return std::string("passed socket: ") + std::strerror(errno);
  listenFd_ = listeningFd;
  return startLoop();
}

std::string Server::startLoop() {
  epollFd_ = ::epoll_create1(EPOLL_CLOEXEC);
  wakeFd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (epollFd_ < 0 || wakeFd_ < 0) return std::string("epoll: ") + std::strerror(errno);
  if (!control(EPOLL_CTL_ADD, listenFd_, EPOLLIN, kListenTag) || !control(EPOLL_CTL_ADD, wakeFd_, EPOLLIN, kWakeTag))
    return std::string("epoll: ") + std::strerror(errno);
  return {};
}

bool Server::control(int op, int fd, uint32_t events, uint64_t tag) {
  epoll_event ev{};
  ev.events = events;
  ev.data.u64 = tag;
  if (::epoll_ctl(epollFd_, op, fd, &ev) == 0) return true;
  const char* what = op == EPOLL_CTL_ADD ? "watch" : op == EPOLL_CTL_MOD ? "change the watch of" : "stop watching";
  std::fprintf(stderr, "kv30 kernel: cannot %s descriptor %d: %s\n", what, fd, std::strerror(errno));
  return false;
}

void Server::requestStop() {
  stop_.store(true);
  uint64_t one = 1;
  ssize_t n = ::write(wakeFd_, &one, sizeof one);
  (void)n;
}

void Server::run() {
  epoll_event events[64];
  while (!stop_.load() && !kernel_.stopRequested()) {
    std::optional<int64_t> next = kernel_.nextDeadline();
    if (acceptPausedUntil_) next = next ? std::min(*next, *acceptPausedUntil_) : *acceptPausedUntil_;
    for (const auto& [fd, r] : refused_) next = next ? std::min(*next, r.until) : r.until;
    int timeout = next ? static_cast<int>(std::clamp<int64_t>(*next - now() + 1, 0, kLongestWaitMs)) : -1;
    int n = ::epoll_wait(epollFd_, events, 64, timeout);
    if (n < 0 && errno != EINTR) {
      std::fprintf(stderr, "kv30 kernel: stops: waiting for events failed: %s\n", std::strerror(errno));
      break;
    }
    for (int i = 0; i < n; ++i) {
      uint64_t tag = events[i].data.u64;
      if (tag == kListenTag) {
        accept();
      } else if (tag & kRefusedTag) {
        answerRefused(static_cast<int>(tag & 0xFFFFFFFFu));
      } else if (tag & kWatchTag) {
        auto watched = watched_.find(static_cast<int>(tag & 0xFFFFFFFFu));
        if (watched == watched_.end()) continue;
        Ready ready = watched->second;  // the callback may unwatch itself
        ready(events[i].events);
      } else if (tag == kWakeTag) {
        uint64_t v;
        ssize_t r = ::read(wakeFd_, &v, sizeof v);
        (void)r;
      } else {
        uint32_t id = static_cast<uint32_t>(tag);
        if (!clients_.count(id)) continue;
        if (events[i].events & (EPOLLIN | EPOLLHUP | EPOLLERR)) readFrom(id);
        if (clients_.count(id) && (events[i].events & EPOLLOUT)) flush(id);
      }
      // A connection the kernel ended, this one or one it shed, goes now, not after the batch.
      flushDirty();
    }
    if (acceptPausedUntil_ && now() >= *acceptPausedUntil_) listenFor(EPOLLIN);
    for (auto it = refused_.begin(); it != refused_.end();) {
      int fd = it++->first;
      if (refused_.at(fd).until <= now()) closeRefused(fd);
    }
    kernel_.advance(now());
    flushDirty();
  }
  // Answer the stop command before going; then every client sees the end.
  flushDirty();
  if (!path_.empty()) ::unlink(path_.c_str());
  while (!clients_.empty()) drop(clients_.begin()->first);
}

bool Server::watch(int fd, uint32_t events, Ready ready) {
  if (!control(EPOLL_CTL_ADD, fd, events, kWatchTag | static_cast<uint32_t>(fd))) return false;
  watched_[fd] = std::move(ready);
  return true;
}

void Server::unwatch(int fd) {
  if (watched_.erase(fd)) (void)control(EPOLL_CTL_DEL, fd, 0, 0);  // said; nothing more to do
}

void Server::accept() {
  for (int i = 0; i < kAcceptsPerWake; ++i) {
    int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
        listenFor(0);
        acceptPausedUntil_ = now() + kAcceptPauseMs;
      }
      return;
    }
    if (!wire::peerIsThisUser(fd)) {
      ::close(fd);
      continue;
    }
    auto id = kernel_.connect(now());
    if (!id) {
      refuse(fd);
      continue;
    }
    if (!control(EPOLL_CTL_ADD, fd, EPOLLIN, *id)) {
      std::fprintf(stderr, "kv30 kernel: connection %u dropped: it cannot be served\n", *id);
      ::close(fd);
      kernel_.disconnect(*id);
      continue;
    }
    clients_[*id] = Client{fd, {}, 0, false};
  }
}

void Server::refuse(int fd) {
  if (refused_.size() >= kRefusedKept) closeRefused(refused_.begin()->first);
  if (!control(EPOLL_CTL_ADD, fd, EPOLLIN, kRefusedTag | static_cast<uint32_t>(fd))) {
    ::close(fd);
    return;
  }
  refused_[fd] = Refused{fd, now() + kRefusedWaitMs};
}

// The hello of a refused connection gets the reason, in its own reply; then
// the connection goes. Anything else, or nothing, only ends it.
void Server::answerRefused(int fd) {
  struct {
    wire::Header header;
    wire::HelloRequest hello;
  } in{};
  ssize_t n = ::recv(fd, &in, sizeof in, MSG_DONTWAIT);
  if (n < 0 && errno == EAGAIN) return;
  if (n == static_cast<ssize_t>(sizeof in) && in.header.type == static_cast<uint16_t>(wire::Type::Hello)) {
    std::vector<uint8_t> out;
    wire::HelloReply reply{wire::ret::NoResources, wire::kProtocolVersion, kernel_.config().pid,
                           kernel_.config().instance};
    wire::appendFrame(out, in.header.type | wire::kReply, in.header.id, &reply, sizeof reply);
    // A fresh socket's buffer takes these few bytes; a peer that filled it gets nothing.
    (void)::send(fd, out.data(), out.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
  }
  closeRefused(fd);
}

void Server::closeRefused(int fd) {
  if (!refused_.erase(fd)) return;
  (void)control(EPOLL_CTL_DEL, fd, 0, 0);
  ::close(fd);
}

void Server::listenFor(uint32_t events) {
  if (!control(EPOLL_CTL_MOD, listenFd_, events, kListenTag)) return;
  if (events) acceptPausedUntil_.reset();
}

void Server::readFrom(uint32_t id) {
  static thread_local std::vector<uint8_t> buffer(kReadChunk);
  Client& c = clients_.at(id);
  for (int i = 0; i < kReadsPerWake; ++i) {
    ssize_t n = ::read(c.fd, buffer.data(), buffer.size());
    if (n > 0) {
      kernel_.receive(id, buffer.data(), static_cast<size_t>(n), now());
      if (kernel_.closing(id)) break;
      if (static_cast<size_t>(n) < buffer.size()) return;
      continue;
    }
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
    drop(id);  // end of stream or error: the peer went away, maybe mid-call
    return;
  }
}

void Server::flush(uint32_t id) {
  Client& c = clients_.at(id);
  bool stuck = false;
  for (;;) {
    if (c.sent == c.pending.size()) {
      // All sent: the buffer goes, so that a burst leaves no capacity behind.
      std::vector<uint8_t>().swap(c.pending);
      c.sent = 0;
      if (!kernel_.takeOutput(id, now(), c.pending)) break;
    }
    ssize_t n = ::send(c.fd, c.pending.data() + c.sent, c.pending.size() - c.sent, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EAGAIN || errno == EINTR) {
        stuck = true;
        break;
      }
      drop(id);
      return;
    }
    c.sent += static_cast<size_t>(n);
    kernel_.written(id, static_cast<size_t>(n));
    if (c.sent < c.pending.size()) break;
  }
  bool drained = c.sent == c.pending.size();
  // A connection being closed is not kept for a peer that stopped reading.
  if (kernel_.closing(id) && (drained || stuck)) {
    drop(id);
    return;
  }
  bool want = !drained;
  if (want != c.wantWrite) {
    if (!control(EPOLL_CTL_MOD, c.fd, want ? (EPOLLIN | EPOLLOUT) : EPOLLIN, id)) {
      std::fprintf(stderr, "kv30 kernel: connection %u dropped: it cannot be served\n", id);
      drop(id);
      return;
    }
    c.wantWrite = want;
  }
}

void Server::flushDirty() {
  for (uint32_t id : kernel_.takeDirty())
    if (clients_.count(id)) flush(id);
}

void Server::drop(uint32_t id) {
  auto it = clients_.find(id);
  if (it == clients_.end()) return;
  (void)control(EPOLL_CTL_DEL, it->second.fd, 0, 0);  // said; the descriptor goes anyway
  ::close(it->second.fd);
  clients_.erase(it);
  kernel_.disconnect(id);
}

}  // namespace kv30::kernel
