// Services, matching, publication and termination, and general interest.
#include <gtest/gtest.h>

#include "KernelPeer.h"

namespace kv30sim::test {
namespace {

// Checks what a client sees of the services that a plugged device brings: a USB service and a
// driver service, returned by services() in that order. The tests plug and unplug through the
// Simulator, look through a KernelPeer, and compare the ids it reports with those from services().
// Subscriptions come before the changes they should report, since events are collected only
// afterwards. usbSpec() asks for vendor and product together, and a service has to meet both to
// match.
wire::MatchSpec usbSpec(int32_t vendor, int32_t product) {
  wire::MatchSpec s = KernelPeer::criteria("IOUSBDevice");
  s.propertyCount = 2;
  s.properties[0] = numberProperty("idVendor", vendor);
  s.properties[1] = numberProperty("idProduct", product);
  return s;
}

TEST(SimRegistry, MatchesByClassSubclassAndProperties) {
  Kernel k;
  Simulator sim(k);
  KernelPeer p(k);
  auto kv30 = sim.plug({}, 0);
  PlugOptions other;
  other.product = 0x0201;
  auto kv41 = sim.plug(other, 0);
  auto [usb30, drv30] = k.services(*kv30);
  auto [usb41, drv41] = k.services(*kv41);

  // The wanted ids are compared element by element, so they also fix the order: the device plugged
  // first comes first. A driver is found by its own class and by its superclass, but
  // ZRKernelDeviceMerilo, merely the beginning of those names, finds nothing. The last two rows
  // each change one property of the matching pair, which shows that one right value is not enough.
  struct Case {
    wire::MatchSpec criteria;
    std::vector<uint32_t> want;
  } cases[] = {
      {KernelPeer::criteria("ZRKernelDeviceMeriloKV30"), {drv30, drv41}},
      {KernelPeer::criteria("ZRKernelDeviceMeriloKV30Tiger"), {drv30, drv41}},
      {KernelPeer::criteria("IOUSBDevice"), {usb30, usb41}},
      {KernelPeer::criteria("ZRKernelDeviceMerilo"), {}},
      {usbSpec(0x2E6A, 0x0208), {usb30}},
      {usbSpec(0x2E6A, 0x0207), {}},
      {usbSpec(0x1F3C, 0x0208), {}},
  };
  for (auto& c : cases) EXPECT_EQ(p.match(c.criteria), c.want) << c.criteria.className;
}

TEST(SimRegistry, PropertiesOfTheUsbService) {
  Kernel k;
  Simulator sim(k);
  KernelPeer p(k);
  auto [usb, drv] = k.services(*sim.plug({}, 0));
  auto get = [&](uint32_t service, const char* key) {
    wire::GetPropertyRequest rq{service, {}};
    wire::setText(rq.key, key);
    return p.call(Type::GetProperty, rq);
  };
  auto product = get(usb, "idProduct");
  ASSERT_EQ(resultOf(product), ret::Success);
  EXPECT_EQ(KernelPeer::bodyAs<wire::GetPropertyReply>(product).property.number, 0x0208);
  EXPECT_EQ(KernelPeer::bodyAs<wire::GetPropertyReply>(get(usb, "idVendor")).property.number, 0x2E6A);
  EXPECT_STREQ(KernelPeer::bodyAs<wire::GetPropertyReply>(get(drv, "IOObjectClass")).property.text,
               "ZRKernelDeviceMeriloKV30Tiger");
  // The product number belongs to the USB service alone. A live service without the key gives
  // NotFound, while an id that names no service gives NoDevice.
  EXPECT_EQ(resultOf(get(drv, "idProduct")), ret::NotFound);
  EXPECT_EQ(resultOf(get(9999, "idProduct")), ret::NoDevice);
}

TEST(SimRegistry, PublishAndTerminateEventsInOrder) {
  Kernel k;
  Simulator sim(k);
  KernelPeer p(k);
  // Plugged before any subscription exists, so it can show up only in the subscribe reply and not
  // as an event.
  auto first = sim.plug({}, 0);
  auto subscribe = [&](wire::Event e, const char* cls) {
    wire::SubscribeRequest rq{e, KernelPeer::criteria(cls)};
    return p.call(Type::Subscribe, rq);
  };
  // The publish subscription hands over what is there already.
  Frame pub = subscribe(wire::Event::Publish, "ZRKernelDeviceMeriloKV30");
  auto pr = KernelPeer::bodyAs<wire::SubscribeReply>(pub);
  ASSERT_EQ(pr.count, 1u);
  EXPECT_EQ(KernelPeer::bodyAs<uint32_t>(pub, sizeof pr), k.services(*first).second);
  Frame term = subscribe(wire::Event::Terminate, "IOService");
  auto tr = KernelPeer::bodyAs<wire::SubscribeReply>(term);
  // Both services of the first device fit IOService, yet a terminate subscription lists none of
  // them: it reports only what goes away later.
  EXPECT_EQ(tr.count, 0u);

  // The ids have to be read before the unplug, because afterwards the device no longer has
  // services to ask for.
  auto [usb1, drv1] = k.services(*first);
  auto second = sim.plug({}, 0);
  auto [usb2, drv2] = k.services(*second);
  sim.unplug(*first);
  std::vector<std::pair<wire::Event, uint32_t>> seen;
  for (const Frame& f : p.events()) {
    ASSERT_EQ(f.header.type, static_cast<uint16_t>(Type::ServiceEvent));
    auto m = KernelPeer::bodyAs<wire::ServiceEventMessage>(f);
    // Both subscriptions deliver the same message type over one connection, and the subscription
    // id tells them apart.
    EXPECT_EQ(m.subscription, m.event == wire::Event::Publish ? pr.subscription : tr.subscription);
    seen.push_back({m.event, m.service});
  }
  // The publish criteria name the driver class, so usb2 is not announced. The terminate criteria
  // fit both services, and the driver goes before the USB service.
  std::vector<std::pair<wire::Event, uint32_t>> want{
      {wire::Event::Publish, drv2}, {wire::Event::Terminate, drv1}, {wire::Event::Terminate, usb1}};
  EXPECT_EQ(seen, want);
  EXPECT_NE(usb2, usb1);

  // A released subscription hears nothing more.
  EXPECT_EQ(resultOf(p.call(Type::Release, wire::ReleaseRequest{pr.subscription})), ret::Success);
  // The first release removed the id, so a second one is refused like an id that was never given
  // out.
  EXPECT_EQ(resultOf(p.call(Type::Release, wire::ReleaseRequest{pr.subscription})), ret::BadArgument);
  sim.plug({}, 0);
  // The terminate subscription is still active here, but a plug ends no service, so it stays
  // silent as well.
  EXPECT_TRUE(p.events().empty());
}

TEST(SimRegistry, InterestMessagesReachSubscribersOfTheService) {
  Kernel k;
  Simulator sim(k);
  KernelPeer p(k), other(k);
  auto dev = sim.plug({}, 0);
  uint32_t drv = k.services(*dev).second;
  Frame sub = p.call(Type::SubscribeInterest, wire::SubscribeInterestRequest{drv});
  ASSERT_EQ(resultOf(sub), ret::Success);
  auto subId = KernelPeer::bodyAs<wire::SubscribeInterestReply>(sub).subscription;

  ASSERT_TRUE(k.notify(*dev, 34, 0));
  auto events = p.events();
  ASSERT_EQ(events.size(), 1u);
  auto m = KernelPeer::bodyAs<wire::InterestEventMessage>(events[0]);
  EXPECT_EQ(m.subscription, subId);
  EXPECT_EQ(m.service, drv);
  EXPECT_EQ(m.messageType, kZXInterestMessageType);
  // Has to be fatal: the copy below reads a whole ZX_InterestMessage from arg.
  ASSERT_EQ(m.argSize, sizeof(ZX_InterestMessage));
  ZX_InterestMessage rec;
  std::memcpy(&rec, m.arg, sizeof rec);
  EXPECT_EQ(rec.tag, 36u);
  EXPECT_EQ(rec.code, 34u);
  // This peer shares the kernel but did not subscribe, so the message must not be broadcast.
  EXPECT_TRUE(other.events().empty());

  // Once the service is gone the subscription goes with it.
  sim.unplug(*dev);
  EXPECT_FALSE(k.notify(*dev, 3, 0));
  // The old driver id is refused after the unplug, so a client has to match again to find a
  // current one.
  EXPECT_EQ(resultOf(p.call(Type::SubscribeInterest, wire::SubscribeInterestRequest{drv})), ret::NoDevice);
}

}  // namespace
}  // namespace kv30sim::test
