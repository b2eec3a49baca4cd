// Bad input on the wire: the kernel answers or closes, and carries on.
#include <gtest/gtest.h>

#include <memory>
#include <random>

#include "KernelPeer.h"

namespace kv30sim::test {
namespace {

TEST(SimProtocol, HelloComesFirstAndMustMatch) {
  Kernel k;
  Simulator sim(k);
  KernelPeer early(k, false);
  wire::MatchRequest m{KernelPeer::criteria("IOService")};
  EXPECT_EQ(resultOf(early.call(Type::Match, m)), ret::NotReady);

  KernelPeer wrong(k, false);
  wire::HelloRequest h{wire::kMagic, wire::kProtocolVersion + 1};
  EXPECT_EQ(resultOf(wrong.call(Type::Hello, h)), ret::Unsupported);
  EXPECT_TRUE(k.closing(wrong.conn()));
}

TEST(SimProtocol, UnknownTypesAndWrongSizesGetErrors) {
  Kernel k;
  Simulator sim(k);
  KernelPeer p(k);
  sim.plug({}, 0);
  EXPECT_EQ(resultOf(p.call(static_cast<Type>(99), nullptr, 0)), ret::BadMessageID);
  EXPECT_EQ(resultOf(p.call(static_cast<Type>(wire::kReply | 2), nullptr, 0)), ret::BadMessageID);
  EXPECT_EQ(resultOf(p.call(Type::ServiceEvent, nullptr, 0)), ret::BadMessageID);

  // Every request one byte short, and one byte long, is refused.
  std::vector<uint8_t> big(sizeof(wire::SubscribeRequest) + 1);
  struct Case {
    Type type;
    size_t size;
  } cases[] = {{Type::Match, sizeof(wire::MatchRequest)},
               {Type::GetProperty, sizeof(wire::GetPropertyRequest)},
               {Type::Subscribe, sizeof(wire::SubscribeRequest)},
               {Type::SubscribeInterest, sizeof(wire::SubscribeInterestRequest)},
               {Type::Release, sizeof(wire::ReleaseRequest)},
               {Type::Open, sizeof(wire::OpenRequest)},
               {Type::Close, sizeof(wire::CloseRequest)},
               {Type::CallMethod, sizeof(wire::CallMethodRequest)},
               {Type::DeviceRequest, sizeof(wire::DeviceRequestRequest)}};
  for (const Case& c : cases) {
    EXPECT_EQ(resultOf(p.call(c.type, big.data(), c.size - 1)), ret::BadArgument) << int(c.type);
    if (c.type != Type::CallMethod && c.type != Type::DeviceRequest) {
      EXPECT_EQ(resultOf(p.call(c.type, big.data(), c.size + 1)), ret::BadArgument) << int(c.type);
    }
  }
  EXPECT_EQ(resultOf(p.call(Type::Control, "plug", 4)), ret::BadArgument);  // not NUL-terminated

  // Structures larger than the protocol allows, and declared sizes that lie.
  wire::CallMethodRequest cm{1, 0, wire::kMaxStruct + 1, 260};
  EXPECT_EQ(resultOf(p.call(Type::CallMethod, cm)), ret::BadArgument);
  cm = {1, 0, 10, 260};
  EXPECT_EQ(resultOf(p.call(Type::CallMethod, cm)), ret::BadArgument);

  // Unterminated texts in a match and too many properties.
  wire::MatchRequest m{};
  std::memset(m.criteria.className, 'x', sizeof m.criteria.className);
  EXPECT_EQ(resultOf(p.call(Type::Match, m)), ret::BadArgument);
  m.criteria = KernelPeer::criteria("IOService");
  m.criteria.propertyCount = wire::kMaxMatchProperties + 1;
  EXPECT_EQ(resultOf(p.call(Type::Match, m)), ret::BadArgument);
  m.criteria.propertyCount = 1;
  m.criteria.properties[0] = numberProperty("idVendor", 1);
  m.criteria.properties[0].kind = static_cast<wire::PropertyKind>(7);
  EXPECT_EQ(resultOf(p.call(Type::Match, m)), ret::BadArgument);

  // After all that the connection still works.
  EXPECT_EQ(p.match(KernelPeer::criteria("IOUSBDevice")).size(), 1u);
}

TEST(SimProtocol, OversizedFrameClosesOnlyThatConnection) {
  Kernel k;
  Simulator sim(k);
  KernelPeer bad(k), good(k);
  wire::Header h{wire::kMaxBody + 1, static_cast<uint16_t>(Type::Match), 0, 7};
  std::vector<uint8_t> bytes(reinterpret_cast<uint8_t*>(&h), reinterpret_cast<uint8_t*>(&h) + sizeof h);
  bad.sendRaw(bytes);
  auto r = bad.reply(7);
  ASSERT_TRUE(r);
  EXPECT_EQ(resultOf(*r), ret::MessageTooLarge);
  EXPECT_TRUE(k.closing(bad.conn()));
  EXPECT_FALSE(k.closing(good.conn()));
  EXPECT_EQ(good.match(KernelPeer::criteria("IOService")).size(), 0u);
}

TEST(SimProtocol, FramesSplitAtEveryByteAreStillUnderstood) {
  Kernel k;
  Simulator sim(k);
  sim.plug({}, 0);
  KernelPeer p(k);
  wire::MatchRequest m{KernelPeer::criteria("IOUSBDevice")};
  std::vector<uint8_t> f;
  wire::appendFrame(f, static_cast<uint16_t>(Type::Match), 42, &m, sizeof m);
  wire::appendFrame(f, static_cast<uint16_t>(Type::Match), 43, &m, sizeof m);
  for (uint8_t byte : f) p.sendRaw({byte});
  auto a = p.reply(42), b = p.reply(43);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(KernelPeer::bodyAs<wire::MatchReply>(*a).count, 1u);
  EXPECT_EQ(KernelPeer::bodyAs<wire::MatchReply>(*b).count, 1u);
}

TEST(SimProtocol, GarbageOnManyConnectionsLeavesOthersServed) {
  Kernel k;
  Simulator sim(k);
  uint32_t dev = *sim.plug({}, 0);
  KernelPeer good(k);
  uint32_t uc = good.open(k.services(dev).second);
  std::mt19937 rng(1234);
  for (int round = 0; round < 50; ++round) {
    KernelPeer noisy(k, round % 2 == 0);
    std::vector<uint8_t> junk(2000);
    for (auto& b : junk) b = static_cast<uint8_t>(rng());
    // Keep the sizes small now and then so that frames get handled, not just refused.
    for (size_t i = 0; i + 4 < junk.size(); i += 97) junk[i + 1] = junk[i + 2] = junk[i + 3] = 0;
    noisy.sendRaw(junk);
    noisy.pump();
  }
  EXPECT_EQ(good.dispatch(uc, record(ZXCMD_DriverVersion)).result, ret::Success);
  EXPECT_EQ(k.connectionCount(), 1u);
}

TEST(SimProtocol, ConnectionsObjectsAndOutputAreCapped) {
  KernelConfig cfg;
  cfg.maxConnections = 4;
  cfg.reservedConnections = 1;
  cfg.maxObjectsPerConnection = 2;
  cfg.maxQueuedBytes = 4096;
  Kernel k(cfg);
  Simulator sim(k);
  std::vector<std::unique_ptr<KernelPeer>> peers;
  for (int i = 0; i < 4; ++i) peers.push_back(std::make_unique<KernelPeer>(k));
  EXPECT_FALSE(k.connect(0));
  peers.pop_back();
  EXPECT_TRUE(k.connect(0));

  Kernel k2(cfg);

  Simulator sim2(k2);
  KernelPeer p(k2);
  wire::SubscribeRequest s{wire::Event::Publish, KernelPeer::criteria("IOService")};
  EXPECT_EQ(resultOf(p.call(Type::Subscribe, s)), ret::Success);
  EXPECT_EQ(resultOf(p.call(Type::Subscribe, s)), ret::Success);
  EXPECT_EQ(resultOf(p.call(Type::Subscribe, s)), ret::NoResources);

  // A peer that never reads its answers is dropped, not buffered without end.
  KernelPeer deaf(k2);
  wire::MatchRequest m{KernelPeer::criteria("IOService")};
  std::vector<uint8_t> f;
  for (int i = 0; i < 1000; ++i) wire::appendFrame(f, static_cast<uint16_t>(Type::Match), 1, &m, sizeof m);
  deaf.sendRaw(f);
  EXPECT_TRUE(k2.closing(deaf.conn()));
}

TEST(SimProtocol, ConnectionsThatNeverSayHelloAreClosedAndLeaveRoom) {
  KernelConfig cfg;
  cfg.maxConnections = 8;
  cfg.reservedConnections = 2;
  cfg.helloDeadlineMs = 3000;
  Kernel k(cfg);
  Simulator sim(k);
  KernelPeer early(k, false);
  EXPECT_EQ(k.nextDeadline(), std::optional<Millis>(3000));
  // Silent ones beyond their share push out the oldest silent one, never one that said hello.
  KernelPeer greeted(k);
  std::vector<uint32_t> silent;
  for (int i = 0; i < 20; ++i) {
    auto id = k.connect(i);
    ASSERT_TRUE(id) << "connection " << i << " refused while only silent ones held the slots";
    silent.push_back(*id);
  }
  EXPECT_TRUE(k.closing(early.conn()));
  EXPECT_FALSE(k.closing(greeted.conn()));
  size_t open = 0;
  for (uint32_t id : silent) open += !k.closing(id);
  EXPECT_EQ(open, cfg.maxConnections - cfg.reservedConnections);
  // The newest silent one may still say hello, and then stays past the deadline.
  std::vector<uint8_t> hello = helloFrame();
  k.receive(silent.back(), hello.data(), hello.size(), 19);
  k.advance(18 + 2999);  // the one before it came at 18
  EXPECT_FALSE(k.closing(silent[silent.size() - 2]));
  k.advance(18 + 3000);
  EXPECT_TRUE(k.closing(silent[silent.size() - 2]));
  EXPECT_FALSE(k.closing(silent.back()));
  EXPECT_FALSE(k.closing(greeted.conn()));
}

TEST(SimProtocol, QueuedBytesOfAllConnectionsAreBoundedByDroppingTheLargest) {
  KernelConfig cfg;
  cfg.maxTotalQueuedBytes = 64u << 10;
  Kernel k(cfg);
  Simulator sim(k);
  KernelPeer big(k), small(k), reader(k);
  wire::MatchRequest m{KernelPeer::criteria("IOService")};
  auto requests = [&](int n) {
    std::vector<uint8_t> f;
    for (int i = 0; i < n; ++i) wire::appendFrame(f, static_cast<uint16_t>(Type::Match), 1, &m, sizeof m);
    return f;
  };
  // Each answer is 20 bytes: 40 KB for one deaf peer and 30 KB for the other
  // fit one by one, not together.
  big.sendRaw(requests(2000));
  small.sendRaw(requests(1500));
  EXPECT_TRUE(k.closing(big.conn()));
  EXPECT_FALSE(k.closing(small.conn()));
  EXPECT_LE(k.queuedBytes(), cfg.maxTotalQueuedBytes);
  EXPECT_EQ(resultOf(reader.call(Type::Match, m)), ret::Success);
  // What a peer took off its queue no longer counts.
  small.pump();
  EXPECT_EQ(k.queuedBytes(), 0u);
}

// Memory goes back as a queue drains and when a connection is dropped, not
// only the count: a peer that stopped reading leaves no capacity behind.
TEST(SimProtocol, DrainedAndDroppedQueuesHoldNoMemory) {
  KernelConfig cfg;
  cfg.maxQueuedBytes = 1u << 20;
  Kernel k(cfg);
  Simulator sim(k);
  for (int i = 0; i < 16; ++i) sim.plug({}, 0);
  KernelPeer deaf(k), reader(k);
  const char words[] = "list\0--json";
  std::vector<uint8_t> requests;
  for (int i = 0; i < 200; ++i)
    wire::appendFrame(requests, static_cast<uint16_t>(Type::Control), 1, words, sizeof words);
  reader.sendRaw(requests);
  EXPECT_GT(k.heldBytes(), 256u << 10) << "the answers were not queued";
  reader.pump();
  EXPECT_LT(k.heldBytes(), 4096u) << "a drained queue kept its capacity";

  for (int i = 0; i < 100 && !k.closing(deaf.conn()); ++i) deaf.sendRaw(requests);
  ASSERT_TRUE(k.closing(deaf.conn()));
  EXPECT_EQ(k.queuedBytes(), 0u);
  EXPECT_LT(k.heldBytes(), 4096u) << "a dropped connection kept its buffers";
}

}  // namespace
}  // namespace kv30sim::test
