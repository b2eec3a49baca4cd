/*
 * Sends requests to the simulated kernel over one client connection and turns the replies into
 * plain values for a test. The calls build on each other: match yields service ids, open turns a
 * driver service into a user client, and command and usbRequest need that user client. A reply
 * body starts with a fixed struct, and lists or records follow directly behind it. Failures come
 * back as an empty list, nullopt, 0 or a result of -1, while a failed connect or subscribe also
 * fails the test.
 */
#include "DriverPeer.h"

#include <gtest/gtest.h>

#include <cstring>

namespace kv30test {

namespace wire = kv30::wire;
using wire::Type;

namespace {

wire::MatchSpec criteria(const char* className) {
  wire::MatchSpec s{};
  wire::setText(s.className, className);
  return s;
}

// Copies instead of casting, so the body needs no particular alignment. A body too short for T
// gives a zeroed value, which callers then read as a count or id of 0.
template <typename T>
T bodyAs(const kv30::wire::Frame& f, size_t at = 0) {
  T v{};
  if (f.body.size() >= at + sizeof v) std::memcpy(&v, f.body.data() + at, sizeof v);
  return v;
}

}  // namespace

DriverPeer::DriverPeer(const std::string& socket) {
  std::string error = client_.connect(socket);
  EXPECT_EQ(error, "") << "cannot reach the driver on " << socket;
}

std::vector<uint32_t> DriverPeer::match(const char* className) {
  wire::MatchRequest rq{criteria(className)};
  auto f = client_.call(Type::Match, &rq, sizeof rq);
  if (!f || kv30::wire::resultOf(*f) != wire::ret::Success) return {};
  auto r = bodyAs<wire::MatchReply>(*f);
  std::vector<uint32_t> ids(r.count);
  // The ids follow the reply struct at 4 bytes each, so a count of 3 needs 12 more bytes.
  if (r.count && f->body.size() >= sizeof r + r.count * 4)
    std::memcpy(ids.data(), f->body.data() + sizeof r, r.count * 4);
  return ids;
}

std::optional<int32_t> DriverPeer::number(uint32_t service, const char* key) {
  wire::GetPropertyRequest rq{};
  rq.service = service;
  wire::setText(rq.key, key);
  auto f = client_.call(Type::GetProperty, &rq, sizeof rq);
  if (!f || kv30::wire::resultOf(*f) != wire::ret::Success) return std::nullopt;
  auto r = bodyAs<wire::GetPropertyReply>(*f);
  if (r.property.kind != wire::PropertyKind::Number) return std::nullopt;
  return r.property.number;
}

uint32_t DriverPeer::subscribe(wire::Event event, const char* className) {
  wire::SubscribeRequest rq{event, criteria(className)};
  auto f = client_.call(Type::Subscribe, &rq, sizeof rq);
  EXPECT_TRUE(f && kv30::wire::resultOf(*f) == wire::ret::Success);
  return f ? bodyAs<wire::SubscribeReply>(*f).subscription : 0;
}

std::optional<wire::ServiceEventMessage> DriverPeer::nextEvent(int timeoutMs) {
  auto f = client_.nextEvent(timeoutMs);
  // A frame of another type gives nullopt just as no frame does, so nullopt alone does not prove
  // that the time ran out.
  if (!f || f->header.type != static_cast<uint16_t>(Type::ServiceEvent)) return std::nullopt;
  return bodyAs<wire::ServiceEventMessage>(*f);
}

uint32_t DriverPeer::open(uint32_t driverService) {
  wire::OpenRequest rq{driverService, kZXUserClientType};
  auto f = client_.call(Type::Open, &rq, sizeof rq);
  if (!f || kv30::wire::resultOf(*f) != wire::ret::Success) return 0;
  return bodyAs<wire::OpenReply>(*f).connection;
}

namespace {

DriverPeer::Answer call(kv30::wire::Client& client, uint32_t userClient, const ZX_Dispatch& rec, int timeoutMs = 5000) {
  // The message is the request header followed directly by the record; the header states the
  // record's size for both input and output.
  std::vector<uint8_t> body(sizeof(wire::CallMethodRequest) + sizeof rec);
  wire::CallMethodRequest rq{userClient, kZXDispatchMethod, sizeof rec, sizeof rec};
  std::memcpy(body.data(), &rq, sizeof rq);
  std::memcpy(body.data() + sizeof rq, &rec, sizeof rec);
  DriverPeer::Answer a;
  auto f = client.call(Type::CallMethod, body.data(), body.size(), timeoutMs);
  // Without a reply the answer keeps its result of -1 and a zeroed record.
  if (!f) return a;
  a.result = kv30::wire::resultOf(*f);
  auto r = bodyAs<wire::CallMethodReply>(*f);
  // Compared before subtracting, because the sizes are unsigned and a short body would wrap to a
  // huge number.
  size_t have = f->body.size() > sizeof r ? f->body.size() - sizeof r : 0;
  // Bounded by the bytes present, the size the reply claims and the room in the record.
  std::memcpy(&a.record, f->body.data() + sizeof r, std::min<size_t>({have, r.outSize, sizeof a.record}));
  return a;
}

}  // namespace

DriverPeer::Answer DriverPeer::command(uint32_t userClient, uint32_t code) {
  ZX_Dispatch rec{};
  rec.code = code;
  return call(client_, userClient, rec);
}

DriverPeer::Answer DriverPeer::usbRequest(uint32_t userClient, bool in, uint32_t type, uint8_t bRequest,
                                          uint16_t wValue, uint16_t wIndex, std::vector<uint8_t> data, int timeoutMs) {
  ZX_RequestDataFirst r{};
  r.code = ZXCMD_USBRequest;
  if (!data.empty()) std::memcpy(r.data, data.data(), std::min<size_t>(data.size(), sizeof r.data));
  // Carries the full size of data even where the copy above was cut to the field. For a read, data
  // serves to give the length asked for.
  r.length = static_cast<uint32_t>(data.size());
  r.wValue = wValue;
  r.wIndex = wIndex;
  r.direction = in ? EDirectionDeviceToHost : EDirectionHostToDevice;
  r.type = static_cast<EDRQ_Level>(type);
  r.recipient = EDRQ_Device;
  r.bRequest = bRequest;
  ZX_Dispatch rec;
  // Reads sizeof rec bytes out of r, so the data-first record must be no smaller than ZX_Dispatch.
  std::memcpy(&rec, &r, sizeof rec);
  return call(client_, userClient, rec, timeoutMs);
}

}  // namespace kv30test
