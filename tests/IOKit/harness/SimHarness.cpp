/*
 * Runs the simulator daemon as a child process and talks to it in framed messages over a Unix
 * socket. start() forks, then retries until a handshake is answered; after that each control
 * command opens a connection, shakes hands, sends its words and collects reply frames up to the
 * last one. pid_ is positive while a child is owned, and start(), stop() and kill() all decide by
 * it. The constructor exports the socket path in the environment, so it must run before anything
 * that looks the path up there.
 */
#include "SimHarness.h"

#include <IOKit/IOKitLib.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <kv30sim/wire.h>

namespace iokittest {

namespace wire = kv30sim::wire;

namespace {

// Bounds each single wait for data, and separately the whole of starting and of stopping.
constexpr int kBoundMs = 10000;

int connectTo(const std::string& path) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // Copying one byte less than the field holds keeps the zero terminator from the initialiser.
  std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// A stream may deliver a message in pieces, so this loops until size bytes are in, with a fresh
// time limit for each piece. A size of zero succeeds at once, which is how a frame with an empty
// body passes.
bool readAll(int fd, void* data, size_t size) {
  auto* p = static_cast<uint8_t*>(data);
  while (size > 0) {
    pollfd pfd{fd, POLLIN, 0};
    if (::poll(&pfd, 1, kBoundMs) <= 0) return false;
    ssize_t n = ::recv(fd, p, size, 0);
    if (n <= 0) return false;
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

bool sendFrame(int fd, wire::Type type, uint32_t id, const void* body, size_t size) {
  std::vector<uint8_t> frame;
  wire::appendFrame(frame, static_cast<uint16_t>(type), id, body, size);
  // MSG_NOSIGNAL turns a vanished daemon into a failed send instead of a SIGPIPE that would end
  // the test process. A partial send counts as failure.
  return ::send(fd, frame.data(), frame.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(frame.size());
}

bool readFrame(int fd, wire::Header& header, std::vector<uint8_t>& body) {
  // The size is checked before the resize below, so a garbled header cannot ask for a huge
  // allocation.
  if (!readAll(fd, &header, sizeof header) || header.size > wire::kMaxBody) return false;
  body.resize(header.size);
  return readAll(fd, body.data(), body.size());
}

bool hello(int fd) {
  wire::HelloRequest request{wire::kMagic, wire::kProtocolVersion};
  wire::Header header;
  std::vector<uint8_t> body;
  return sendFrame(fd, wire::Type::Hello, 1, &request, sizeof request) &&
         readFrame(fd, header, body) && body.size() >= 4 && body[0] == 0 && body[1] == 0;
}

}  // namespace

SimKernel::SimKernel() {
  // mkdtemp writes the chosen name over the X characters, so this must be a writable array.
  char pattern[] = "/tmp/iokit-test-XXXXXX";
  const char* made = ::mkdtemp(pattern);
  dir_ = made ? made : "";
  socket_ = dir_ + "/kernel.sock";
  ::setenv(wire::kSocketEnv, socket_.c_str(), 1);
}

SimKernel::~SimKernel() {
  // Asks politely first and forces the end only if that times out. The socket goes before the
  // directory, since rmdir removes only an empty one.
  if (!stop()) kill();
  ::unlink(socket_.c_str());
  ::rmdir(dir_.c_str());
}

bool SimKernel::start() {
  if (pid_ > 0) return true;
  pid_t pid = ::fork();
  // The child either becomes the daemon or leaves through _exit, which skips the exit handlers and
  // stdio buffers inherited from the test process.
  if (pid == 0) {
    ::execl(KV30_SIMD_PATH, KV30_SIMD_PATH, "--socket", socket_.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  if (pid < 0) return false;
  pid_ = pid;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kBoundMs);
  while (std::chrono::steady_clock::now() < deadline) {
    int fd = connectTo(socket_);
    if (fd >= 0) {
      // An accepted connection is not enough; the daemon counts as started once it has answered
      // the handshake.
      bool ok = hello(fd);
      ::close(fd);
      if (ok) return true;
    }
    int status;
    // A child that has already exited will never answer, so there is no point in waiting out the
    // deadline.
    if (::waitpid(pid_, &status, WNOHANG) == pid_) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  kill();
  return false;
}

void SimKernel::kill() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  ::waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

// On a timeout pid_ stays set, so that kill() can still finish the job.
bool SimKernel::stop() {
  if (pid_ <= 0) return true;
  ::kill(pid_, SIGTERM);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kBoundMs);
  while (std::chrono::steady_clock::now() < deadline) {
    if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
      pid_ = -1;
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return false;
}

int SimKernel::connectControl() {
  int fd = connectTo(socket_);
  if (fd >= 0 && !hello(fd)) {
    ::close(fd);
    fd = -1;
  }
  return fd;
}

bool SimKernel::sendControl(int fd, const std::vector<std::string>& words) {
  std::string body;
  // The extra byte is each word's terminating zero, which separates the words: "unplug" and "3"
  // become 9 bytes.
  for (const std::string& w : words) body.append(w.c_str(), w.size() + 1);
  return sendFrame(fd, wire::Type::Control, 2, body.data(), body.size());
}

// Takes over fd and closes it on every path. The exit code stays -1 unless a frame without the
// "more" flag arrives, so a connection that breaks off midway counts as no answer.
ControlAnswer SimKernel::finishControl(int fd) {
  ControlAnswer answer;
  wire::Header header;
  std::vector<uint8_t> reply;
  std::string out;
  while (readFrame(fd, header, reply) && reply.size() >= sizeof(wire::ControlReply)) {
    wire::ControlReply r;
    std::memcpy(&r, reply.data(), sizeof r);
    const char* text = reinterpret_cast<const char*>(reply.data() + sizeof r);
    size_t textSize = reply.size() - sizeof r;
    // outSize splits the text into output and errors: with 10 bytes and an outSize of 7, 7 go to
    // out and 3 to err. The minimum guards against an outSize larger than the text.
    out.append(text, std::min<size_t>(r.outSize, textSize));
    if (!(header.flags & wire::kFlagMore)) {
      answer.exitCode = r.exitCode;
      answer.out = out;
      if (r.outSize < textSize) answer.err.assign(text + r.outSize, textSize - r.outSize);
      break;
    }
  }
  ::close(fd);
  return answer;
}

ControlAnswer SimKernel::control(const std::vector<std::string>& words) {
  int fd = connectControl();
  if (fd < 0) return {};
  if (!sendControl(fd, words)) {
    ::close(fd);
    return {};
  }
  return finishControl(fd);
}

unsigned SimKernel::plug(const std::vector<std::string>& options) {
  std::vector<std::string> words{"plug"};
  words.insert(words.end(), options.begin(), options.end());
  ControlAnswer a = control(words);
  return a.exitCode == 0 ? static_cast<unsigned>(std::strtoul(a.out.c_str(), nullptr, 10)) : 0;
}

bool SimKernel::unplug(unsigned id) { return control({"unplug", std::to_string(id)}).exitCode == 0; }

bool SimKernel::notify(unsigned id, unsigned code) {
  return control({"notify", std::to_string(id), std::to_string(code)}).exitCode == 0;
}

bool runLoopUntil(const std::function<bool()>& done, double seconds) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    // Returns after one handled source or 20 ms, so done() is tested again soon either way.
    CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.02, true);
  }
  return true;
}

std::vector<unsigned> drain(unsigned iterator) {
  std::vector<unsigned> names;
  while (io_object_t o = IOIteratorNext(iterator)) names.push_back(o);
  return names;
}

}  // namespace iokittest
