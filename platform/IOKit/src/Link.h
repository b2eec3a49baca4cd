// IOKit stand-in: one framed connection to the kernel (kv30-simd or kv30d). Sends may
// come from any thread while one reader receives; everything else about a
// Link belongs to whoever owns it.
#pragma once

#include <IOKit/IOReturn.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include <kv30/SocketPath.h>
#include <kv30/Wire.h>

namespace iokit {

namespace wire = kv30::wire;

// Replies that take longer than this count as a daemon that stopped answering.
constexpr int kReplyTimeoutMs = 10000;

struct Frame {
  wire::Header header{};
  std::vector<uint8_t> body;
};

// The one place where a system error becomes an IOReturn.
IOReturn ioReturnFromErrno(int error);

// A reply read into its record: the daemon's result, which is an IOReturn
// (Link.cpp checks the codes), or an IPC error for a body too short for it.
template <typename T>
IOReturn answerOf(const Frame& reply, T& answer) {
  return wire::readReply(reply.body, answer) ? answer.result : kIOReturnIPCError;
}

class Link {
 public:
  Link() = default;
  Link(const Link&) = delete;
  Link& operator=(const Link&) = delete;
  ~Link();

  // Connects to the daemon's socket and says Hello. Blocks briefly.
  IOReturn connect();
  void close();
  bool isOpen() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  // The daemon run this link talks to; service ids are only valid within it.
  uint32_t instance() const { return instance_; }

  // One frame from header, a and b; safe beside a receiving thread.
  IOReturn send(uint16_t type, uint32_t id, const void* a, size_t na, const void* b = nullptr,
                size_t nb = 0);
  // The next frame; a daemon silent for kReplyTimeoutMs counts as gone.
  IOReturn receive(Frame& frame);
  // True when a whole frame is already buffered, so receive will not block.
  bool hasFrame() const;
  // A request and its reply, on a link that carries no events.
  IOReturn call(wire::Type type, const void* a, size_t na, const void* b, size_t nb,
                Frame& reply);

 private:
  IOReturn fail(int error);
  size_t buffered() const { return end_ - start_; }

  int fd_ = -1;
  uint32_t instance_ = 0;
  uint32_t nextId_ = 1;
  std::vector<uint8_t> in_;
  size_t start_ = 0;
  size_t end_ = 0;
};

}  // namespace iokit
