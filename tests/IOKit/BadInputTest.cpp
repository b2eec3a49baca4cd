// The client against a kernel that answers wrongly: every bad answer is an
// error for the caller, never a crash, a hang or data taken on trust.
#include <IOKit/IOKitLib.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <thread>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <kv30/DriverRecords.h>
#include <kv30/SocketPath.h>
#include <kv30/Wire.h>

#include "IOKitFixture.h"

using namespace iokittest;
namespace wire = kv30::wire;

namespace {

// Answers Hello properly, then every other request with what answer() makes.
class FakeKernel {
 public:
  using Answer = std::function<std::vector<uint8_t>(const wire::Header&)>;

  // A file left at the path is unlinked before the bind, so one test can create several kernels at
  // the same path in turn. The thread starts last, when the socket already listens, so a client
  // can connect as soon as the constructor returns.
  FakeKernel(const std::string& path, Answer answer) : answer_(std::move(answer)) {
    listen_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    ::unlink(path.c_str());
    ::bind(listen_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(listen_, 8);
    thread_ = std::thread([this] { serve(); });
  }
  // The flag is set and the thread joined before the listening socket is closed, because serve()
  // polls and accepts on that descriptor until it returns. An idle poll() ends after 20 ms, which
  // bounds how long the thread takes to see the flag.
  ~FakeKernel() {
    stop_ = true;
    thread_.join();
    ::close(listen_);
  }

 private:
  // One thread serves all connections, a request at a time. answer_ runs on this thread and not on
  // the test's, so a counter that an answer shares with its test has to be atomic.
  void serve() {
    std::vector<int> clients;
    while (!stop_) {
      std::vector<pollfd> fds{{listen_, POLLIN, 0}};
      for (int c : clients) fds.push_back({c, POLLIN, 0});
      if (::poll(fds.data(), fds.size(), 20) <= 0) continue;
      if (fds[0].revents) clients.push_back(::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC));
      // fds[i] belongs to clients[i - 1], since slot 0 is the listening socket. A connection
      // accepted just above goes to the end of clients and is polled from the next round on. A
      // closed one is only marked -1 here, so the pairing holds until the erase after this loop.
      for (size_t i = 1; i < fds.size(); ++i) {
        if (!fds[i].revents) continue;
        wire::Header h{};
        std::vector<uint8_t> body;
        // MSG_WAITALL waits for the whole header, so any other count means that the client has
        // closed its end or the read failed, and the connection is dropped.
        if (::recv(fds[i].fd, &h, sizeof h, MSG_WAITALL) != sizeof h) {
          ::close(fds[i].fd);
          clients[i - 1] = -1;
          continue;
        }
        body.resize(h.size);
        if (h.size) ::recv(fds[i].fd, body.data(), h.size, MSG_WAITALL);
        std::vector<uint8_t> out;
        if (h.type == static_cast<uint16_t>(wire::Type::Hello)) {
          wire::HelloReply r{0, wire::kProtocolVersion, 1, 77};
          wire::appendFrame(out, h.type | wire::kReply, h.id, &r, sizeof r);
        } else {
          out = answer_(h);
        }
        // An empty answer is how a test asks for the connection to be closed in place of a reply.
        if (out.empty()) {
          ::close(fds[i].fd);
          clients[i - 1] = -1;
        } else {
          ::send(fds[i].fd, out.data(), out.size(), MSG_NOSIGNAL);
        }
      }
      clients.erase(std::remove(clients.begin(), clients.end(), -1), clients.end());
    }
    for (int c : clients) ::close(c);
  }

  int listen_;
  Answer answer_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Builds a reply to h whose body is the given 32-bit words. The last two arguments make it lie: a
// nonzero id replaces the request's own, and a nonzero claimedSize overwrites the first four bytes
// of the finished frame, so the header's size no longer agrees with the body that follows. Zero
// leaves either one correct.
std::vector<uint8_t> frame(const wire::Header& h, const std::vector<uint32_t>& words, uint32_t claimedSize = 0,
                           uint32_t id = 0) {
  std::vector<uint8_t> out;
  wire::appendFrame(out, h.type | wire::kReply, id ? id : h.id, words.data(), words.size() * 4);
  if (claimedSize) std::memcpy(out.data(), &claimedSize, 4);
  return out;
}

// The first word of an answer is the result and the second the number of ids. In {0, 3, 1} the
// call succeeded and promises three ids, but only one follows. The kernel's own error is a
// well-formed answer, so its code reaches the caller unchanged.
TEST(IOKitBadInput, WrongMatchAnswersAreErrors) {
  SimKernel dir{SimKernel::Start::Later};  // only for its private directory and KV30_SIM_SOCKET
  struct Case {
    const char* what;
    FakeKernel::Answer answer;
    IOReturn expected;
  } cases[] = {
      {"body larger than any message", [](const wire::Header& h) { return frame(h, {0, 0}, wire::kMaxBody + 1); },
       kIOReturnIPCError},
      {"more ids than the body holds", [](const wire::Header& h) { return frame(h, {0, 3, 1}); }, kIOReturnIPCError},
      {"answer to another request", [](const wire::Header& h) { return frame(h, {0, 0}, 0, h.id + 9); },
       kIOReturnIPCError},
      {"answer without a result", [](const wire::Header& h) { return frame(h, {}); }, kIOReturnIPCError},
      {"the kernel's own error", [](const wire::Header& h) { return frame(h, {uint32_t(kIOReturnNoMemory)}); },
       kIOReturnNoMemory},
      {"connection dropped mid-call", [](const wire::Header&) { return std::vector<uint8_t>{}; },
       kIOReturnNotResponding},
  };
  for (const Case& c : cases) {
    // Each case gets a new kernel at the same path; the previous one was joined and closed at the
    // end of its round.
    FakeKernel fake(dir.socketPath(), c.answer);
    // The nonzero start value shows that a failed call writes 0 to the iterator.
    io_iterator_t iterator = 1234;
    EXPECT_EQ(IOServiceGetMatchingServices(kIOMasterPortDefault, IOServiceMatching(kDriverClass), &iterator),
              c.expected)
        << c.what;
    EXPECT_EQ(iterator, 0u) << c.what;
  }
}

TEST(IOKitBadInput, GarbledEventsAreIgnoredAndTheGoodOnesStillArrive) {
  SimKernel dir{SimKernel::Start::Later};
  // Declared before the kernel whose thread counts in it, so it is still there when that thread is
  // joined.
  std::atomic<int> subscribed{0};
  // The events are appended to the subscription's answer and leave in the same send(), so they
  // reach the client directly behind the reply that tells it about subscription 5.
  FakeKernel fake(dir.socketPath(), [&](const wire::Header& h) {
    std::vector<uint8_t> out = frame(h, {0, 5, 0});  // subscription 5, nothing present
    ++subscribed;
    auto event = [&](uint16_t type, std::vector<uint32_t> words) {
      wire::appendFrame(out, type, 0, words.data(), words.size() * 4);
    };
    const auto service = static_cast<uint16_t>(wire::Type::ServiceEvent);
    event(service, {5});                   // too short
    event(service, {99, 1, 7});            // unknown subscription
    event(0x7777, {5, 1, 7});              // unknown type
    event(static_cast<uint16_t>(wire::Type::InterestEvent), {5, 7});  // too short, wrong kind
    event(service, {5, 1, 8});             // the one real arrival
    return out;
  });
  Port port;
  MatchRecord record;
  std::vector<io_service_t> present;
  ASSERT_NE(port.add(kIOPublishNotification, IOServiceMatching(kDriverClass), record, &present), 0u);
  // The arrival lands in the first drain or in a callback, by timing.
  ASSERT_TRUE(runLoopUntil([&] { return present.size() + record.services() == 1; }));
  // Another 0.2 seconds give a wrongly accepted event time to show up as a second service.
  EXPECT_FALSE(runLoopUntil([&] { return present.size() + record.services() > 1; }, 0.2));
  // A client that gave up the connection over a garbled event would have to subscribe again, and
  // the count would be 2.
  EXPECT_EQ(subscribed, 1);
}

// A kernel that claims an interest argument far beyond the limit, and sends
// bytes past the limit too: the argument is cut to the limit, its bytes are
// the first ones sent, and nothing past them is taken (a copy of the claimed
// size would run off the message and crash even without a sanitizer).
TEST(IOKitBadInput, AnOversizedInterestArgumentIsCutToTheLimit) {
  SimKernel dir{SimKernel::Start::Later};
  constexpr uint32_t kService = 42, kSubscription = 9;
  // Match finds one service, number 42; interest in it becomes subscription 9, with the oversized
  // event right behind that reply. Other requests get a bare success.
  FakeKernel fake(dir.socketPath(), [&](const wire::Header& h) {
    if (h.type == static_cast<uint16_t>(wire::Type::Match)) return frame(h, {0, 1, kService});
    if (h.type != static_cast<uint16_t>(wire::Type::SubscribeInterest)) return frame(h, {0});
    std::vector<uint8_t> out = frame(h, {0, kSubscription});
    wire::InterestEventMessage m{kSubscription, kService, kZXInterestMessageType, 0xFFFFFF00u, {}};
    // The bytes count up from 1, so a copy that starts at the wrong place differs from the
    // expected one, and none of the first ones looks like the 0xEE filler.
    for (uint32_t i = 0; i < wire::kMaxInterestArg; ++i) m.arg[i] = static_cast<uint8_t>(i + 1);
    std::vector<uint8_t> body(sizeof m + 4096,
                              0xEE);  // past the limit: never to be read
    std::memcpy(body.data(), &m, sizeof m);
    wire::appendFrame(out, static_cast<uint16_t>(wire::Type::InterestEvent), 0, body.data(), body.size());
    return out;
  });
  std::vector<io_service_t> services = matchingNow(IOServiceMatching(kDriverClass));
  ASSERT_EQ(services.size(), 1u);
  Port port;
  std::vector<std::vector<uint8_t>> arguments;
  // Captures nothing, so that it converts to the plain function pointer the call takes; the vector
  // comes in through refCon. A null argument is stored as an empty vector, which then fails the
  // comparison instead of being read.
  auto record = [](void* refCon, io_service_t, natural_t, void* argument) {
    const auto* bytes = static_cast<const uint8_t*>(argument);
    static_cast<std::vector<std::vector<uint8_t>>*>(refCon)->emplace_back(
        bytes, bytes ? bytes + wire::kMaxInterestArg : bytes);
  };
  io_object_t notification = 0;
  ASSERT_EQ(
      IOServiceAddInterestNotification(port.get(), services[0], kIOGeneralInterest, record, &arguments, &notification),
      kIOReturnSuccess);
  ASSERT_TRUE(runLoopUntil([&] { return !arguments.empty(); }));
  std::vector<uint8_t> sent(wire::kMaxInterestArg);
  for (uint32_t i = 0; i < wire::kMaxInterestArg; ++i) sent[i] = static_cast<uint8_t>(i + 1);
  EXPECT_EQ(arguments[0], sent);
  // Released while arguments still exists, since the notification holds a pointer to it as its
  // refCon.
  IOObjectRelease(notification);
  releaseAll(services);
}

}  // namespace
