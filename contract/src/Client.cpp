/*
 * Speaks the client's side of the wire protocol over one Unix-domain socket. Connecting checks the
 * folder and the peer, then exchanges the hello. After that, requests go out as whole frames, and
 * incoming bytes gather in one buffer from which frames are cut. Replies are matched to requests
 * by id, while events that arrive during call() are queued for nextEvent(). Nothing here locks
 * that shared state, so calls on one Client must come one at a time.
 */
#include <kv30/Client.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <kv30/SocketPath.h>

namespace kv30::wire {

namespace {

int64_t steadyMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace

int32_t resultOf(const Frame& f) {
  wire::ResultReply r{};
  return wire::readReply(f.body, r) ? r.result : wire::ret::Error;
}

Client::~Client() { disconnect(); }

// Leftover bytes and queued events go with the socket: half a frame would upset the framing of the
// next connection, and old event ids mean nothing there.
void Client::disconnect() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  in_.clear();
  events_.clear();
}

std::string Client::connect(const std::string& path, int timeoutMs) {
  disconnect();
  refusal_ = ret::Success;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // sun_path must hold the closing NUL too, hence >=: with Linux's 108 bytes the longest path is
  // 107.
  if (path.size() >= sizeof addr.sun_path) return "socket path too long";
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  std::string problem = wire::socketDirectoryProblem(path);
  if (!problem.empty()) return problem;
  fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) return std::strerror(errno);
  if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    std::string e = std::strerror(errno);
    disconnect();
    return e;
  }
  // Checked before anything is sent, so a process of another user does not even get the hello.
  if (!wire::peerIsThisUser(fd_)) {
    disconnect();
    return "the process at " + path + " runs as another user";
  }
  wire::HelloRequest h{wire::kMagic, wire::kProtocolVersion};
  auto reply = call(wire::Type::Hello, &h, sizeof h, timeoutMs);
  if (!reply) {
    disconnect();
    return "no answer";
  }
  if (resultOf(*reply) != wire::ret::Success) {
    disconnect();
    refusal_ = resultOf(*reply);
    return refusal_ == ret::NoResources ? "the kernel is full: every connection slot is taken" : "refused";
  }
  return {};
}

bool Client::send(wire::Type type, uint32_t id, const void* body, size_t size) {
  if (fd_ < 0) return false;
  std::vector<uint8_t> out;
  wire::appendFrame(out, static_cast<uint16_t>(type), id, body, size);
  size_t at = 0;
  while (at < out.size()) {
    // The socket may take only part of the frame, so the loop sends the rest. MSG_NOSIGNAL makes a
    // closed peer an error return instead of a SIGPIPE.
    ssize_t n = ::send(fd_, out.data() + at, out.size() - at, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    at += static_cast<size_t>(n);
  }
  return true;
}

// Buffered frames come first: a timeout of 0 can hand out one already read, but does not read the
// socket.
std::optional<Frame> Client::receive(int timeoutMs) {
  int64_t deadline = steadyMs() + timeoutMs;
  for (;;) {
    if (in_.size() >= sizeof(wire::Header)) {
      Frame f;
      std::memcpy(&f.header, in_.data(), sizeof f.header);
      // A frame is cut only when whole: with size 8 it needs 12 + 8 = 20 bytes, and 19 keep
      // waiting. Bytes beyond it stay buffered.
      if (in_.size() >= sizeof f.header + f.header.size) {
        f.body.assign(in_.begin() + sizeof f.header, in_.begin() + sizeof f.header + f.header.size);
        in_.erase(in_.begin(), in_.begin() + sizeof f.header + f.header.size);
        return f;
      }
    }
    if (fd_ < 0) return std::nullopt;
    int64_t left = deadline - steadyMs();
    if (left <= 0) return std::nullopt;
    pollfd p{fd_, POLLIN, 0};
    int r = ::poll(&p, 1, static_cast<int>(left));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return std::nullopt;
    uint8_t buf[16384];
    ssize_t n = ::read(fd_, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ::close(fd_);
      fd_ = -1;
      continue;  // frames already buffered are still delivered
    }
    in_.insert(in_.end(), buf, buf + n);
  }
}

std::optional<Frame> Client::call(wire::Type type, const void* body, size_t size, int timeoutMs) {
  uint32_t id = nextId_++;
  if (!send(type, id, body, size)) return std::nullopt;
  int64_t deadline = steadyMs() + timeoutMs;
  for (;;) {
    auto f = receive(static_cast<int>(std::max<int64_t>(0, deadline - steadyMs())));
    if (!f) return std::nullopt;
    if (f->header.id == id && (f->header.type & wire::kReply)) return f;
    // Any other frame, such as the late reply to a call that timed out, is dropped here.
    if (f->header.id == 0) events_.push_back(std::move(*f));
  }
}

std::optional<Frame> Client::nextEvent(int timeoutMs) {
  if (!events_.empty()) {
    Frame f = std::move(events_.front());
    events_.pop_front();
    return f;
  }
  int64_t deadline = steadyMs() + timeoutMs;
  for (;;) {
    auto f = receive(static_cast<int>(std::max<int64_t>(0, deadline - steadyMs())));
    if (!f || f->header.id == 0) return f;
  }
}

std::optional<Client::ControlAnswer> Client::control(const std::vector<std::string>& words, int timeoutMs) {
  std::vector<uint8_t> body;
  for (const std::string& w : words) {
    body.insert(body.end(), w.begin(), w.end());
    body.push_back(0);
  }
  if (body.size() > wire::kMaxBody) return std::nullopt;
  uint32_t id = nextId_++;
  if (!send(wire::Type::Control, id, body.data(), body.size())) return std::nullopt;
  ControlAnswer a;
  int64_t deadline = steadyMs() + timeoutMs;
  for (;;) {
    auto f = receive(static_cast<int>(std::max<int64_t>(0, deadline - steadyMs())));
    if (!f) return std::nullopt;
    if (f->header.id != id) continue;
    wire::ControlReply r;
    // The order of these tests matters: an error reply may fill only r.result, and success
    // guarantees the 12-byte record, so the subtraction cannot wrap. A 20-byte body with outSize 5
    // gives 5 bytes to out and 3 to err.
    if (!wire::readReply(f->body, r) || r.result != wire::ret::Success || r.outSize > f->body.size() - sizeof r)
      return std::nullopt;
    a.out.append(reinterpret_cast<const char*>(f->body.data()) + sizeof r, r.outSize);
    if (!(f->header.flags & wire::kFlagMore)) {
      a.exitCode = r.exitCode;
      a.err.assign(reinterpret_cast<const char*>(f->body.data()) + sizeof r + r.outSize,
                   f->body.size() - sizeof r - r.outSize);
      return a;
    }
  }
}

}  // namespace kv30::wire
