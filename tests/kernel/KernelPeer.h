// A client of an in-process Kernel: frames go in through receive(), answers
// come out of takeOutput(); time is whatever the test says.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <optional>
#include <vector>

#include <kv30/DriverRecords.h>
#include <kv30/Client.h>
#include "kernel/Kernel.h"
#include "kernel/UserClient.h"
#include "sim/device/Simulator.h"

namespace kv30sim::test {

using namespace kv30::kernel;
namespace wire = kv30::wire;
namespace ret = wire::ret;
using wire::Frame;
using wire::Client;
using wire::resultOf;
using wire::Type;

// Drives one kernel connection from a test, with no socket or thread in between. send() frames a
// request and hands it to the kernel, pump() moves the kernel's output into in_ and cuts it into
// frames_, and reply() and events() pick from that queue by header id: requests are numbered from
// 1, and 0 marks messages sent unasked. call() joins both halves and pumps once without waiting,
// so the answer has to be ready by then. The kernel is held by reference and must outlive the
// peer, whose destructor disconnects.
class KernelPeer {
 public:
  explicit KernelPeer(Kernel& k, bool sayHello = true) : k_(k) {
    auto id = k_.connect(now);
    // EXPECT and not ASSERT, because a fatal assertion returns from the function with a value,
    // which a constructor cannot do. A refused connection is thus recorded as a failure and the
    // peer goes on with id 0.
    EXPECT_TRUE(id.has_value());
    conn_ = id.value_or(0);
    if (sayHello) {
      wire::HelloRequest h{wire::kMagic, wire::kProtocolVersion};
      // The hello uses up id 1, so the first request of a test that greets goes out as 2.
      EXPECT_EQ(resultOf(call(Type::Hello, &h, sizeof h)), ret::Success);
    }
  }
  ~KernelPeer() { k_.disconnect(conn_); }

  uint32_t conn() const { return conn_; }
  Millis now = 0;

  void sendRaw(const std::vector<uint8_t>& bytes) { k_.receive(conn_, bytes.data(), bytes.size(), now); }

  uint32_t send(Type type, const void* body, size_t size) {
    uint32_t id = nextId_++;
    std::vector<uint8_t> f;
    wire::appendFrame(f, static_cast<uint16_t>(type), id, body, size);
    sendRaw(f);
    return id;
  }

  // Moves whatever the kernel has ready into frames.
  void pump() {
    std::vector<uint8_t> out;
    k_.takeOutput(conn_, now, out);
    // Tells the kernel how many of the taken bytes have left, as a transport would after writing
    // them. The byte counts that tests read from queuedBytes() rest on this accounting.
    k_.written(conn_, out.size());
    in_.insert(in_.end(), out.begin(), out.end());
    while (in_.size() >= sizeof(wire::Header)) {
      Frame f;
      std::memcpy(&f.header, in_.data(), sizeof f.header);
      // header.size counts the body alone. A frame whose body is not all there stays in in_ with
      // its header, and the next pump() parses it again from the start.
      if (in_.size() < sizeof f.header + f.header.size) break;
      f.body.assign(in_.begin() + sizeof f.header, in_.begin() + sizeof f.header + f.header.size);
      in_.erase(in_.begin(), in_.begin() + sizeof f.header + f.header.size);
      frames_.push_back(std::move(f));
    }
  }

  // Takes out the oldest queued frame that has this id and the reply bit, and leaves the others,
  // so answers can be fetched in any order. If two requests shared an id, two calls return their
  // answers in order of arrival.
  std::optional<Frame> reply(uint32_t id) {
    pump();
    for (auto it = frames_.begin(); it != frames_.end(); ++it) {
      if (it->header.id == id && (it->header.type & wire::kReply)) {
        Frame f = std::move(*it);
        frames_.erase(it);
        return f;
      }
    }
    return std::nullopt;
  }

  Frame call(Type type, const void* body, size_t size) {
    uint32_t id = send(type, body, size);
    auto f = reply(id);
    EXPECT_TRUE(f.has_value()) << "no reply to type " << static_cast<int>(type);
    return f.value_or(Frame{});
  }
  template <typename T>
  Frame call(Type type, const T& body) {
    return call(type, &body, sizeof body);
  }

  // Takes out the frames with id 0 in order of arrival and keeps the replies queued. A second call
  // returns only what came in since the first.
  std::vector<Frame> events() {
    pump();
    std::vector<Frame> out;
    for (auto it = frames_.begin(); it != frames_.end();) {
      if (it->header.id == 0) {
        out.push_back(std::move(*it));
        it = frames_.erase(it);
      } else {
        ++it;
      }
    }
    return out;
  }

  // Reads a T at byte offset `at`, which reaches data that follows a fixed reply, such as the
  // service ids behind a SubscribeReply. A body too short for it gives a zeroed T, so a test sees
  // 0 and not stray bytes. The copy also avoids reading through a misaligned pointer.
  template <typename T>
  static T bodyAs(const Frame& f, size_t at = 0) {
    T v{};
    if (f.body.size() >= at + sizeof v) std::memcpy(&v, f.body.data() + at, sizeof v);
    return v;
  }

  // ---- conveniences

  static wire::MatchSpec criteria(const char* className) {
    wire::MatchSpec s{};
    wire::setText(s.className, className);
    return s;
  }

  std::vector<uint32_t> match(const wire::MatchSpec& s) {
    Frame f = call(Type::Match, wire::MatchRequest{s});
    auto r = bodyAs<wire::MatchReply>(f);
    std::vector<uint32_t> ids(r.count);
    // The ids follow the fixed reply as packed 32-bit values: a count of 2 copies 8 bytes.
    if (r.count) std::memcpy(ids.data(), f.body.data() + sizeof r, r.count * 4);
    return ids;
  }

  // Returns the user client's id, which dispatch() and request() take as their first argument; it
  // is not the id that conn() returns.
  uint32_t open(uint32_t service) {
    Frame f = call(Type::Open, wire::OpenRequest{service, kZXUserClientType});
    EXPECT_EQ(resultOf(f), ret::Success);
    return bodyAs<wire::OpenReply>(f).connection;
  }

  struct Answer {
    int32_t result;
    uint32_t outSize;
    ZX_Dispatch record;
  };
  Answer dispatch(uint32_t userClient, const ZX_Dispatch& rec, uint32_t outCapacity = sizeof(ZX_Dispatch)) {
    // One body carries the fixed request and, right behind it, the record. The request states the
    // record's size and how many bytes the caller accepts back.
    std::vector<uint8_t> body(sizeof(wire::CallMethodRequest) + sizeof rec);
    wire::CallMethodRequest rq{userClient, kZXDispatchMethod, sizeof rec, outCapacity};
    std::memcpy(body.data(), &rq, sizeof rq);
    std::memcpy(body.data() + sizeof rq, &rec, sizeof rec);
    Frame f = call(Type::CallMethod, body.data(), body.size());
    Answer a{resultOf(f), bodyAs<wire::CallMethodReply>(f).outSize, {}};
    std::memcpy(&a.record, f.body.data() + sizeof(wire::CallMethodReply),
                std::min<size_t>(a.outSize, f.body.size() - std::min(f.body.size(), sizeof(wire::CallMethodReply))));
    return a;
  }

  // Command 34 in the data-first layout.
  int32_t request(uint32_t userClient, bool in, uint32_t type, uint8_t bRequest, uint16_t wValue, uint16_t wIndex,
                  uint8_t* data, uint32_t length, uint32_t* done = nullptr) {
    ZX_RequestDataFirst r{};
    r.code = ZXCMD_USBRequest;
    r.direction = in ? EDirectionDeviceToHost : EDirectionHostToDevice;
    r.type = static_cast<EDRQ_Level>(type);
    r.recipient = EDRQ_Device;
    r.bRequest = bRequest;
    r.wValue = wValue;
    r.wIndex = wIndex;
    r.length = length;
    // Only the copy is clamped; r.length keeps the caller's value, so a test can declare more than
    // the record holds and see how that is answered.
    if (data && length) std::memcpy(r.data, data, std::min<uint32_t>(length, kZXRequestDataMax));
    ZX_Dispatch rec;
    // Same bytes, two views. This copy reads sizeof(ZX_Dispatch) bytes and the one on the way back
    // reads sizeof(ZX_RequestDataFirst), so the two structs must have equal size.
    std::memcpy(&rec, &r, sizeof rec);
    Answer a = dispatch(userClient, rec);
    ZX_RequestDataFirst back;
    std::memcpy(&back, &a.record, sizeof back);
    if (a.result == ret::Success && in && data) std::memcpy(data, back.data, std::min(length, back.length));
    // Set on failure too, with whatever length the returned record holds; data is written only by
    // a successful inbound request.
    if (done) *done = back.length;
    return a.result;
  }

 private:
  Kernel& k_;
  uint32_t conn_ = 0;
  uint32_t nextId_ = 1;
  std::vector<uint8_t> in_;
  std::deque<Frame> frames_;
};

// Reads the n-th 32-bit payload word in host byte order: n = 1 covers payload bytes 4 to 7.
inline uint32_t word(const ZX_Dispatch& r, size_t n) {
  uint32_t v;
  std::memcpy(&v, r.payload + 4 * n, 4);
  return v;
}
inline void setWord(ZX_Dispatch& r, size_t n, uint32_t v) { std::memcpy(r.payload + 4 * n, &v, 4); }
// A hello the kernel takes, framed as request 1.
inline std::vector<uint8_t> helloFrame() {
  wire::HelloRequest h{wire::kMagic, wire::kProtocolVersion};
  std::vector<uint8_t> hello;
  wire::appendFrame(hello, static_cast<uint16_t>(Type::Hello), 1, &h, sizeof h);
  return hello;
}
inline ZX_Dispatch record(uint32_t code) {
  ZX_Dispatch r{};
  r.code = code;
  return r;
}

}  // namespace kv30sim::test
