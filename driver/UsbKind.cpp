/*
 * Keeps the kernel's devices in step with what libusb finds on the bus, all from the server's
 * event loop. Once start() has run, the server's wake-ups and deadlines drive usb_->ready(), and
 * arrivals and departures come back through hotplug(). devices_ owns what is attached until it
 * leaves or the kind is destroyed.
 */
#include "driver/UsbKind.h"

#include <algorithm>
#include <cstdio>

#include <poll.h>
#include <sys/epoll.h>

#include <kv30/Models.h>

namespace kv30d {

namespace {

// POLLERR and POLLHUP need no mapping: epoll reports them unasked.
uint32_t epollEventsOf(short pollEvents) {
  uint32_t e = 0;
  if (pollEvents & POLLIN) e |= EPOLLIN;
  if (pollEvents & POLLOUT) e |= EPOLLOUT;
  return e;
}

std::vector<uint16_t> modelProducts() {
  std::vector<uint16_t> products;
  for (const kv30::Model& m : kv30::kModels) products.push_back(m.product);
  return products;
}

}  // namespace

UsbKind::UsbKind(kv30::kernel::Server& server, UsbDeviceOptions options)
    : server_(server), options_(std::move(options)) {
  server_.kernel().setKind(this);
}

UsbKind::~UsbKind() {
  // Devices are detached while they still exist, and destroyed before usb_, as libusb wants
  // handles closed before their context exits.
  for (auto& [usb, device] : devices_) server_.kernel().detach(device->id());
  devices_.clear();
  for (int fd : watched_) server_.unwatch(fd);
  usb_.reset();
  server_.kernel().setKind(nullptr);
}

bool UsbKind::start(std::string& why) {
  UsbContext::Watch watch;
  watch.added = [this](int fd, short events) {
    if (!server_.watch(fd, epollEventsOf(events), [this](uint32_t) { usb_->ready(); })) return;
    watched_.push_back(fd);
  };
  watch.removed = [this](int fd) {
    server_.unwatch(fd);
    watched_.erase(std::remove(watched_.begin(), watched_.end(), fd), watched_.end());
  };
  usb_ = UsbContext::create(
      kv30::kVendorID, modelProducts(), std::move(watch),
      [this](bool arrived, libusb_device* device) { hotplug(arrived, device); }, why);
  return usb_ && usb_->start(why);
}

std::optional<kv30::kernel::Millis> UsbKind::nextDeadline() const {
  if (!usb_) return std::nullopt;
  auto in = usb_->nextTimeoutMs();
  if (!in) return std::nullopt;
  // Time left becomes a point in time: 20 ms left at 5000 gives 5020.
  return server_.now() + *in;
}

void UsbKind::advance(kv30::kernel::Millis) {
  // An empty optional never equals 0, so without a pending timeout nothing runs.
  if (usb_ && usb_->nextTimeoutMs() == 0) usb_->ready();
}

void UsbKind::hotplug(bool arrived, libusb_device* device) {
  if (arrived)
    arrive(device);
  else
    leave(device);
}

void UsbKind::arrive(libusb_device* device) {
  if (devices_.count(device)) return;
  std::string why;
  std::unique_ptr<UsbDevice> usb = UsbDevice::open(device, options_, why);
  if (!usb) {
    std::fprintf(stderr, "kv30d: device on bus %u at address %u: %s\n", libusb_get_bus_number(device),
                 libusb_get_device_address(device), why.c_str());
    return;
  }
  auto published = std::make_unique<PublishedDevice>(nextId_++, std::move(usb));
  // A refused device is destroyed on return, and its id is not used again.
  if (!server_.kernel().attach(*published)) return;
  devices_[device] = std::move(published);
}

void UsbKind::leave(libusb_device* device) {
  auto it = devices_.find(device);
  // A device that failed to open or attach has no entry here.
  if (it == devices_.end()) return;
  server_.kernel().detach(it->second->id());
  devices_.erase(it);
}

}  // namespace kv30d
