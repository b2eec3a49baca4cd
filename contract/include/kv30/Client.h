// A plain blocking client of a kernel's wire protocol, for the control tools
// and the tests. Every wait is bounded by the timeout given.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include <kv30/Wire.h>

namespace kv30::wire {

struct Frame {
  wire::Header header{};
  std::vector<uint8_t> body;
};

class Client {
 public:
  Client() = default;
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Connects and says hello; returns an error text, empty on success.
  std::string connect(const std::string& path, int timeoutMs = 5000);
  // What the kernel answered a refused hello with (NoResources: it is
  // full); Success when the last connect was not refused so.
  int32_t refusal() const { return refusal_; }
  void disconnect();
  bool connected() const { return fd_ >= 0; }
  int fd() const { return fd_; }

  // Sends a request and waits for its reply; events that arrive meanwhile
  // are kept for nextEvent(). Nullopt on timeout or a lost connection.
  std::optional<Frame> call(wire::Type type, const void* body, size_t size, int timeoutMs = 5000);
  bool send(wire::Type type, uint32_t id, const void* body, size_t size);
  std::optional<Frame> receive(int timeoutMs);
  std::optional<Frame> nextEvent(int timeoutMs);

  // A control command: the reply frames joined.
  struct ControlAnswer {
    int exitCode = 1;
    std::string out;
    std::string err;
  };
  std::optional<ControlAnswer> control(const std::vector<std::string>& words, int timeoutMs = 10000);

 private:
  int fd_ = -1;
  int32_t refusal_ = ret::Success;
  uint32_t nextId_ = 1;
  std::vector<uint8_t> in_;
  std::deque<Frame> events_;
};

// Reads the result word at the start of a reply body (Error if it is missing).
int32_t resultOf(const Frame& f);

}  // namespace kv30::wire
