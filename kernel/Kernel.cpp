#include "kernel/Kernel.h"

#include <algorithm>
#include <cstring>

#include "kernel/UserClient.h"

namespace kv30::kernel {

namespace ret = wire::ret;
using wire::Type;

Kernel::Kernel(KernelConfig config, Millis start) : config_(config), start_(start) {}
Kernel::~Kernel() = default;

// ---- Connections

std::optional<uint32_t> Kernel::connect(Millis now) {
  size_t live = 0, silent = 0;
  Connection* oldestSilent = nullptr;  // ids grow, so the first one met
  for (auto& [id, c] : connections_) {
    if (c.closing) continue;
    ++live;
    if (c.hello) continue;
    ++silent;
    if (!oldestSilent) oldestSilent = &c;
  }
  if (oldestSilent && silent + config_.reservedConnections >= config_.maxConnections) {
    discard(*oldestSilent);
    --live;
  }
  if (live >= config_.maxConnections) return std::nullopt;
  uint32_t id = nextConnection_++;
  Connection& c = connections_[id];
  c.id = id;
  c.opened = now;
  return id;
}

void Kernel::disconnect(uint32_t conn) {
  auto it = connections_.find(conn);
  if (it == connections_.end()) return;
  totalQueued_ -= it->second.queued;
  connections_.erase(it);
  dirty_.erase(conn);
  for (auto& [id, a] : devices_) a.device->connectionClosed(conn);
}

namespace {

// Empties a buffer and gives its memory back: clear() would keep the capacity
// that a peer which stopped reading made it grow to.
template <typename Buffer>
void giveBack(Buffer& b) {
  Buffer().swap(b);
}

}  // namespace

void Kernel::discard(Connection& c) {
  totalQueued_ -= c.queued;
  c.queued = 0;
  giveBack(c.ready);
  giveBack(c.delayed);
  giveBack(c.in);
  c.closing = true;
  dirty_.insert(c.id);
}

void Kernel::shed() {
  while (totalQueued_ > config_.maxTotalQueuedBytes) {
    auto most = std::max_element(connections_.begin(), connections_.end(),
                                 [](const auto& a, const auto& b) { return a.second.queued < b.second.queued; });
    discard(most->second);
  }
}

size_t Kernel::heldBytes() const {
  size_t held = 0;
  for (const auto& [id, c] : connections_) {
    held += c.in.capacity() + c.ready.capacity();
    for (const auto& d : c.delayed) held += d.bytes.capacity();
  }
  return held;
}

bool Kernel::closing(uint32_t conn) const {
  auto it = connections_.find(conn);
  return it == connections_.end() || it->second.closing;
}

std::vector<uint32_t> Kernel::takeDirty() {
  std::vector<uint32_t> out(dirty_.begin(), dirty_.end());
  dirty_.clear();
  return out;
}

void Kernel::receive(uint32_t conn, const uint8_t* data, size_t size, Millis now) {
  auto it = connections_.find(conn);
  if (it == connections_.end()) return;
  Connection& c = it->second;
  if (c.closing) return;
  c.in.insert(c.in.end(), data, data + size);
  size_t at = 0;
  while (!c.closing && c.in.size() - at >= sizeof(wire::Header)) {
    wire::Header h;
    std::memcpy(&h, c.in.data() + at, sizeof h);
    if (h.size > wire::kMaxBody) {
      // The rest of the stream cannot be framed any more.
      replyResult(c, h, ret::MessageTooLarge, now);
      c.closing = true;
      break;
    }
    if (c.in.size() - at < sizeof h + h.size) break;
    handle(c, h, c.in.data() + at + sizeof h, now);
    at += sizeof h + h.size;
    // handle() may have unplugged devices, but never removes connections.
  }
  c.in.erase(c.in.begin(), c.in.begin() + static_cast<std::ptrdiff_t>(std::min(at, c.in.size())));
  if (c.closing || c.in.empty()) giveBack(c.in);
}

void Kernel::send(Connection& c, uint16_t type, uint32_t id, const void* body, size_t size, Millis at, Millis now,
                  uint16_t flags) {
  if (c.closing) return;
  size_t bytes = sizeof(wire::Header) + size;
  if (c.queued + bytes > config_.maxQueuedBytes) {
    // A peer that does not read its answers is dropped rather than buffered without end.
    discard(c);
    return;
  }
  c.queued += bytes;
  totalQueued_ += bytes;
  if (c.delayed.empty() && at <= now) {
    wire::appendFrame(c.ready, type, id, body, size, flags);
    dirty_.insert(c.id);
  } else {
    Connection::Delayed d{c.delayed.empty() ? at : std::max(at, c.delayed.back().at), {}};
    wire::appendFrame(d.bytes, type, id, body, size, flags);
    c.delayed.push_back(std::move(d));
  }
  shed();
}

bool Kernel::takeOutput(uint32_t conn, Millis now, std::vector<uint8_t>& out) {
  auto it = connections_.find(conn);
  if (it == connections_.end()) return false;
  Connection& c = it->second;
  while (!c.delayed.empty() && c.delayed.front().at <= now) {
    c.ready.insert(c.ready.end(), c.delayed.front().bytes.begin(), c.delayed.front().bytes.end());
    c.delayed.pop_front();
  }
  if (c.ready.empty()) return false;
  if (out.empty()) {
    out.swap(c.ready);
  } else {
    out.insert(out.end(), c.ready.begin(), c.ready.end());
  }
  giveBack(c.ready);
  return true;
}

void Kernel::written(uint32_t conn, size_t bytes) {
  auto it = connections_.find(conn);
  if (it == connections_.end()) return;
  size_t n = std::min(it->second.queued, bytes);
  it->second.queued -= n;
  totalQueued_ -= n;
}

void Kernel::replyResult(Connection& c, const wire::Header& h, int32_t result, Millis now) {
  wire::ResultReply r{result};
  send(c, static_cast<uint16_t>(h.type | wire::kReply), h.id, &r, sizeof r, now, now);
}

void Kernel::replyWithIds(Connection& c, const wire::Header& h, const void* record, size_t size,
                          const std::vector<uint32_t>& ids, Millis now) {
  std::vector<uint8_t> out(size + ids.size() * sizeof(uint32_t));
  std::memcpy(out.data(), record, size);
  if (!ids.empty()) std::memcpy(out.data() + size, ids.data(), ids.size() * sizeof(uint32_t));
  send(c, h.type | wire::kReply, h.id, out.data(), out.size(), now, now);
}

// ---- Messages

void Kernel::handle(Connection& c, const wire::Header& h, const uint8_t* body, Millis now) {
  if (h.type == static_cast<uint16_t>(Type::Hello)) return hello(c, h, body, now);
  if (!c.hello) return replyResult(c, h, ret::NotReady, now);
  switch (static_cast<Type>(h.type)) {
    case Type::Match: return match(c, h, body, now);
    case Type::GetProperty: return getProperty(c, h, body, now);
    case Type::Subscribe: return subscribe(c, h, body, now);
    case Type::SubscribeInterest: return subscribeInterest(c, h, body, now);
    case Type::Release: return release(c, h, body, now);
    case Type::Open: return open(c, h, body, now);
    case Type::Close: return close(c, h, body, now);
    case Type::CallMethod: return callMethod(c, h, body, now);
    case Type::DeviceRequest: return deviceRequest(c, h, body, now);
    case Type::Control: return controlMessage(c, h, body, now);
    default: return replyResult(c, h, ret::BadMessageID, now);
  }
}

namespace {

// A request that carries nothing after its record is exactly that record.
template <typename T>
bool readRequest(const wire::Header& h, const uint8_t* body, T& out) {
  return h.size == sizeof out && wire::readRecord(body, h.size, out);
}

}  // namespace

void Kernel::hello(Connection& c, const wire::Header& h, const uint8_t* body, Millis now) {
  wire::HelloRequest rq;
  wire::HelloReply r{ret::Success, wire::kProtocolVersion, config_.pid, config_.instance};
  if (!readRequest(h, body, rq) || rq.magic != wire::kMagic || rq.version != wire::kProtocolVersion) {
    r.result = ret::Unsupported;
    reply(c, h, r, now);
    c.closing = true;
    return;
  }
  c.hello = true;
  reply(c, h, r, now);
}

void Kernel::match(Connection& c, const wire::Header& h, const uint8_t* body, Millis now) {
  wire::MatchRequest rq;
  if (!readRequest(h, body, rq) || !validSpec(rq.criteria)) return replyResult(c, h, ret::BadArgument, now);
  std::vector<uint32_t> ids = registry_.match(rq.criteria);
  wire::MatchReply r{ret::Success, static_cast<uint32_t>(ids.size())};
  replyWithIds(c, h, &r, sizeof r, ids, now);
}

void Kernel::getProperty(Connection& c, const wire::Header& h, const uint8_t* body, Millis now) {
  wire::GetPropertyRequest rq;
  if (!readRequest(h, body, rq) || wire::textLength(rq.key) >= sizeof rq.key)
    return replyResult(c, h, ret::BadArgument, now);
  const Service* s = registry_.find(rq.service);
  wire::GetPropertyReply r{};
  std::string key(rq.key);
  if (!s) {
    r.result = ret::NoDevice;
  } else if (key == "IOObjectClass") {
    r.property = textProperty("IOObjectClass", s->classes.front());
  } else {
    auto it = s->properties.find(key);
    if (it == s->properties.end())
      r.result = ret::NotFound;
    else
      r.property = it->second;
  }
  reply(c, h, r, now);
}

void Kernel::subscribe(Connection& c, const wire::Header& h, const uint8_t* body, Millis now) {
  wire::SubscribeRequest rq;
  if (!readRequest(h, body, rq) || !validSpec(rq.criteria) ||
      (rq.event != wire::Event::Publish && rq.event != wire::Event::Terminate))
    return replyResult(c, h, ret::BadArgument, now);
  if (c.subscriptions.size() >= config_.maxObjectsPerConnection) return replyResult(c, h, ret::NoResources, now);
  uint32_t id = c.nextObject++;
  Subscription sub{rq.event == wire::Event::Publish ? Subscription::Publish : Subscription::Terminate, rq.criteria, 0};
  c.subscriptions[id] = sub;
  std::vector<uint32_t> ids;
  if (rq.event == wire::Event::Publish) ids = registry_.match(rq.criteria);
  wire::SubscribeReply r{ret::Success, id, static_cast<uint32_t>(ids.size())};
  replyWithIds(c, h, &r, sizeof r, ids, now);
}

void Kernel::subscribeInterest(Connection& c, const wire::Header& h, const uint8_t* body, Millis now) {
  wire::SubscribeInterestRequest rq;
  if (!readRequest(h, body, rq)) return replyResult(c, h, ret::BadArgument, now);
  if (!registry_.find(rq.service)) return replyResult(c, h, ret::NoDevice, now);
  if (c.subscriptions.size() >= config_.maxObjectsPerConnection) return replyResult(c, h, ret::NoResources, now);
  uint32_t id = c.nextObject++;
  c.subscriptions[id] = Subscription{Subscription::Interest, {}, rq.service};
  reply(c, h, wire::SubscribeInterestReply{ret::Success, id}, now);
}

void Kernel::release(Connection& c, const wire::Header& h, const uint8_t* body, Millis now) {
  wire::ReleaseRequest rq;
  if (!readRequest(h, body, rq)) return replyResult(c, h, ret::BadArgument, now);
  replyResult(c, h, c.subscriptions.erase(rq.subscription) ? ret::Success : ret::BadArgument, now);
}

void Kernel::open(Connection& c, const wire::Header& h, const uint8_t* body, Millis now) {
  wire::OpenRequest rq;
  if (!readRequest(h, body, rq)) return replyResult(c, h, ret::BadArgument, now);
  const Service* s = registry_.find(rq.service);
  if (!s) return replyResult(c, h, ret::NoDevice, now);
  if (!s->conformsTo(kDriverClass) || rq.type != kZXUserClientType) return replyResult(c, h, ret::Unsupported, now);
  if (c.userClients.size() >= config_.maxObjectsPerConnection) return replyResult(c, h, ret::NoResources, now);
  uint32_t id = c.nextObject++;
  c.userClients[id] = rq.service;
  reply(c, h, wire::OpenReply{ret::Success, id}, now);
}

void Kernel::close(Connection& c, const wire::Header& h, const uint8_t* body, Millis now) {
  wire::CloseRequest rq;
  if (!readRequest(h, body, rq)) return replyResult(c, h, ret::BadArgument, now);
  replyResult(c, h, c.userClients.erase(rq.connection) ? ret::Success : ret::BadArgument, now);
}

Device* Kernel::attachedDeviceOf(uint32_t service) {
  const Service* s = registry_.find(service);
  if (!s) return nullptr;
  auto it = devices_.find(s->device);
  return it == devices_.end() ? nullptr : it->second.device;
}

void Kernel::callMethod(Connection& c, const wire::Header& h, const uint8_t* body, Millis now) {
  wire::CallMethodRequest rq;
  if (!wire::readRecord(body, h.size, rq)) return replyResult(c, h, ret::BadArgument, now);
  if (rq.inSize > wire::kMaxStruct || rq.outCapacity > wire::kMaxStruct || h.size != sizeof rq + rq.inSize)
    return replyResult(c, h, ret::BadArgument, now);
  auto uc = c.userClients.find(rq.connection);
  if (uc == c.userClients.end()) return replyResult(c, h, ret::BadArgument, now);
  Device* d = attachedDeviceOf(uc->second);
  if (!d) return replyResult(c, h, ret::NoDevice, now);
  uint32_t device = d->id();

  uint8_t out[sizeof(wire::CallMethodReply) + sizeof(ZX_Dispatch)];
  DriverAnswer a = callDriver(*d, config_.driver, c.id, rq.selector, body + sizeof rq, rq.inSize,
                              out + sizeof(wire::CallMethodReply), rq.outCapacity);
  wire::CallMethodReply r{a.result, a.outSize};
  std::memcpy(out, &r, sizeof r);
  trace_.add(now - start_, device, c.id, "method " + a.note, a.result, a.outSize);
  send(c, h.type | wire::kReply, h.id, out, sizeof r + a.outSize, now + d->answerDelay(), now);
  if (kind_) kind_->answered(device, a.after, now);
}

void Kernel::deviceRequest(Connection& c, const wire::Header& h, const uint8_t* body, Millis now) {
  wire::DeviceRequestRequest rq;
  if (!wire::readRecord(body, h.size, rq)) return replyResult(c, h, ret::BadArgument, now);
  bool in = rq.bmRequestType & 0x80;
  if (rq.wLength > wire::kMaxStruct || h.size != sizeof rq + (in ? 0 : rq.wLength))
    return replyResult(c, h, ret::BadArgument, now);
  const Service* s = registry_.find(rq.service);
  if (s && !s->conformsTo(kUsbDeviceClass)) return replyResult(c, h, ret::Unsupported, now);
  Device* d = attachedDeviceOf(rq.service);
  if (!d) return replyResult(c, h, ret::NoDevice, now);
  uint32_t device = d->id();

  std::vector<uint8_t> out(sizeof(wire::DeviceRequestReply) + rq.wLength);
  uint8_t* data = out.data() + sizeof(wire::DeviceRequestReply);
  if (!in && rq.wLength) std::memcpy(data, body + sizeof rq, rq.wLength);
  UsbOutcome o = d->controlRequest({rq.bmRequestType, rq.bRequest, rq.wValue, rq.wIndex, rq.wLength}, data);
  wire::DeviceRequestReply r{o.result, o.result == ret::Success ? o.lenDone : 0};
  std::memcpy(out.data(), &r, sizeof r);
  char setup[112];
  std::snprintf(setup, sizeof setup,
                "usb bmRequestType=0x%02X bRequest=0x%02X wValue=%u wIndex=%u wLength=%u: ", rq.bmRequestType,
                rq.bRequest, rq.wValue, rq.wIndex, rq.wLength);
  trace_.add(now - start_, device, c.id, setup + o.note, o.result, r.lenDone);
  send(c, h.type | wire::kReply, h.id, out.data(), sizeof r + (in ? r.lenDone : 0), now + d->answerDelay(), now);
  if (kind_) kind_->answered(device, o.result == ret::Success ? o.after : After::Nothing, now);
}

void Kernel::controlMessage(Connection& c, const wire::Header& h, const uint8_t* body, Millis now) {
  std::vector<std::string> words;
  if (h.size == 0 || body[h.size - 1] != 0) return replyResult(c, h, ret::BadArgument, now);
  for (size_t at = 0; at < h.size;) {
    size_t len = strnlen(reinterpret_cast<const char*>(body) + at, h.size - at);
    words.emplace_back(reinterpret_cast<const char*>(body) + at, len);
    at += len + 1;
  }
  ControlResult result = control(words, now);

  // Standard output goes out in pieces that fit a frame; the last frame also carries the error text.
  constexpr size_t piece = wire::kMaxBody - sizeof(wire::ControlReply);
  size_t err = std::min(result.err.size(), piece);
  size_t at = 0;
  for (;;) {
    size_t n = std::min(result.out.size() - at, piece);
    bool last = result.out.size() - at - n == 0 && n + err <= piece;
    size_t e = last ? err : 0;
    std::vector<uint8_t> f(sizeof(wire::ControlReply) + n + e);
    wire::ControlReply r{ret::Success, result.exitCode, static_cast<uint32_t>(n)};
    std::memcpy(f.data(), &r, sizeof r);
    if (n) std::memcpy(f.data() + sizeof r, result.out.data() + at, n);
    if (e) std::memcpy(f.data() + sizeof r + n, result.err.data(), e);
    send(c, h.type | wire::kReply, h.id, f.data(), f.size(), now, now, last ? 0 : wire::kFlagMore);
    at += n;
    if (last) break;
  }
}

// ---- Devices and their services

bool Kernel::attach(Device& device) {
  auto [it, added] = devices_.emplace(device.id(), Attached{&device});
  if (!added) return false;
  Attached& a = it->second;
  PublishedProperties p = device.properties();
  std::map<std::string, wire::Property> usbProps{
      {"idVendor", numberProperty("idVendor", p.idVendor)},
      {"idProduct", numberProperty("idProduct", p.idProduct)},
      {"locationID", numberProperty("locationID", static_cast<int32_t>(p.locationID))},
      {"USB Serial Number", textProperty("USB Serial Number", p.serial)}};
  // The USB device comes first: the driver's service sits on it.
  a.usbService = registry_.add(device.id(), {kUsbDeviceClass}, std::move(usbProps));
  a.driverService = registry_.add(device.id(), {kDriverTigerClass, kDriverClass}, {});
  serviceEvent(a.usbService, wire::Event::Publish);
  serviceEvent(a.driverService, wire::Event::Publish);
  return true;
}

bool Kernel::detach(uint32_t device) {
  auto it = devices_.find(device);
  if (it == devices_.end()) return false;
  terminate(it->second);
  devices_.erase(it);
  return true;
}

bool Kernel::notify(uint32_t id, uint32_t code, Millis now) {
  auto it = devices_.find(id);
  if (it == devices_.end()) return false;
  uint32_t service = it->second.driverService;
  wire::InterestEventMessage m{};
  m.service = service;
  m.messageType = kZXInterestMessageType;
  ZX_InterestMessage record{};
  record.tag = kZXInterestRecordTag;
  record.code = code;
  m.argSize = sizeof record;
  std::memcpy(m.arg, &record, sizeof record);
  for (auto& [cid, c] : connections_) {
    for (auto& [sid, sub] : c.subscriptions) {
      if (sub.kind != Subscription::Interest || sub.service != service) continue;
      m.subscription = sid;
      send(c, static_cast<uint16_t>(Type::InterestEvent), 0, &m, sizeof m, now, now);
    }
  }
  return true;
}

void Kernel::terminate(Attached& a) {
  for (uint32_t service : {a.driverService, a.usbService}) {
    serviceEvent(service, wire::Event::Terminate);
    for (auto& [cid, c] : connections_) {
      for (auto it = c.subscriptions.begin(); it != c.subscriptions.end();) {
        if (it->second.kind == Subscription::Interest && it->second.service == service)
          it = c.subscriptions.erase(it);
        else
          ++it;
      }
    }
    registry_.remove(service);
  }
  a.usbService = a.driverService = 0;
}

void Kernel::serviceEvent(uint32_t service, wire::Event event) {
  const Service* s = registry_.find(service);
  if (!s) return;
  Subscription::Kind kind = event == wire::Event::Publish ? Subscription::Publish : Subscription::Terminate;
  for (auto& [cid, c] : connections_) {
    for (auto& [sid, sub] : c.subscriptions) {
      if (sub.kind != kind || !s->matches(sub.criteria)) continue;
      wire::ServiceEventMessage m{sid, event, service};
      // Events are never delayed past what is already queued, so they keep their order.
      send(c, static_cast<uint16_t>(Type::ServiceEvent), 0, &m, sizeof m, 0, 0);
    }
  }
}

void Kernel::advance(Millis now) {
  if (kind_) kind_->advance(now);
  for (auto& [id, c] : connections_) {
    if (!c.hello && !c.closing && now - c.opened >= config_.helloDeadlineMs) discard(c);
    if (!c.delayed.empty() && c.delayed.front().at <= now) dirty_.insert(id);
  }
}

std::optional<Millis> Kernel::nextDeadline() const {
  std::optional<Millis> next;
  auto consider = [&](Millis t) { next = next ? std::min(*next, t) : t; };
  if (kind_)
    if (auto t = kind_->nextDeadline()) consider(*t);
  for (const auto& [id, c] : connections_) {
    if (!c.hello && !c.closing) consider(c.opened + config_.helloDeadlineMs);
    if (!c.delayed.empty()) consider(c.delayed.front().at);
  }
  return next;
}

std::pair<uint32_t, uint32_t> Kernel::services(uint32_t device) const {
  auto it = devices_.find(device);
  if (it == devices_.end()) return {0, 0};
  return {it->second.usbService, it->second.driverService};
}

}  // namespace kv30::kernel
