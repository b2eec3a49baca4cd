#include "kernel/Server.h"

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
constexpr size_t kReadChunk = 65536;
constexpr int kReadsPerWake = 4;     // so that one busy peer cannot starve the others
constexpr int kAcceptsPerWake = 16;  // and so that peers that left are noticed between bursts
// Out of descriptors, the listening socket stays readable: it is left alone
// this long instead of being polled at full speed.
constexpr int64_t kAcceptPauseMs = 100;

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
  ::chmod(path.c_str(), 0600);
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
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.u64 = kListenTag;
  ::epoll_ctl(epollFd_, EPOLL_CTL_ADD, listenFd_, &ev);
  ev.data.u64 = kWakeTag;
  ::epoll_ctl(epollFd_, EPOLL_CTL_ADD, wakeFd_, &ev);
  return {};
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
    int timeout = next ? static_cast<int>(std::max<int64_t>(0, *next - now()) + 1) : -1;
    int n = ::epoll_wait(epollFd_, events, 64, timeout);
    if (n < 0 && errno != EINTR) break;
    for (int i = 0; i < n; ++i) {
      uint64_t tag = events[i].data.u64;
      if (tag == kListenTag) {
        accept();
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
    }
    if (acceptPausedUntil_ && now() >= *acceptPausedUntil_) listenFor(EPOLLIN);
    kernel_.advance(now());
    for (uint32_t id : kernel_.takeDirty())
      if (clients_.count(id)) flush(id);
  }
  // Answer the stop command before going; then every client sees the end.
  for (uint32_t id : kernel_.takeDirty())
    if (clients_.count(id)) flush(id);
  if (!path_.empty()) ::unlink(path_.c_str());
  while (!clients_.empty()) drop(clients_.begin()->first);
}

bool Server::watch(int fd, uint32_t events, Ready ready) {
  epoll_event ev{};
  ev.events = events;
  ev.data.u64 = kWatchTag | static_cast<uint32_t>(fd);
  if (::epoll_ctl(epollFd_, EPOLL_CTL_ADD, fd, &ev) != 0) {
    std::fprintf(stderr, "kv30 kernel: cannot watch descriptor %d: %s\n", fd, std::strerror(errno));
    return false;
  }
  watched_[fd] = std::move(ready);
  return true;
}

void Server::unwatch(int fd) {
  if (!watched_.erase(fd)) return;
  if (::epoll_ctl(epollFd_, EPOLL_CTL_DEL, fd, nullptr) != 0)
    std::fprintf(stderr, "kv30 kernel: cannot stop watching descriptor %d: %s\n", fd, std::strerror(errno));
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
      ::close(fd);
      continue;
    }
    clients_[*id] = Client{fd, {}, false};
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.u64 = *id;
    ::epoll_ctl(epollFd_, EPOLL_CTL_ADD, fd, &ev);
  }
}

void Server::listenFor(uint32_t events) {
  epoll_event ev{};
  ev.events = events;
  ev.data.u64 = kListenTag;
  ::epoll_ctl(epollFd_, EPOLL_CTL_MOD, listenFd_, &ev);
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
    if (c.pending.empty() && !kernel_.takeOutput(id, now(), c.pending)) break;
    ssize_t n = ::send(c.fd, c.pending.data(), c.pending.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EAGAIN || errno == EINTR) {
        stuck = true;
        break;
      }
      drop(id);
      return;
    }
    c.pending.erase(c.pending.begin(), c.pending.begin() + n);
    kernel_.written(id, static_cast<size_t>(n));
    if (!c.pending.empty()) break;
  }
  // A connection being closed is not kept for a peer that stopped reading.
  if (kernel_.closing(id) && (c.pending.empty() || stuck)) {
    drop(id);
    return;
  }
  bool want = !c.pending.empty();
  if (want != c.wantWrite) {
    c.wantWrite = want;
    epoll_event ev{};
    ev.events = want ? (EPOLLIN | EPOLLOUT) : EPOLLIN;
    ev.data.u64 = id;
    ::epoll_ctl(epollFd_, EPOLL_CTL_MOD, c.fd, &ev);
  }
}

void Server::drop(uint32_t id) {
  auto it = clients_.find(id);
  if (it == clients_.end()) return;
  ::epoll_ctl(epollFd_, EPOLL_CTL_DEL, it->second.fd, nullptr);
  ::close(it->second.fd);
  clients_.erase(it);
  kernel_.disconnect(id);
}

}  // namespace kv30::kernel
