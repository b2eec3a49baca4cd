/*
 * Runs libusb from the caller's event loop. create reports the descriptors to watch, start
 * registers for hot-plug, and ready then handles whatever is pending. Hot-plug callbacks only
 * queue a referenced device and write to the wake descriptor; deliver later hands the queue to the
 * handler outside libusb's event handling. All of this shares the queue without a lock, so it
 * belongs on one thread.
 */
#include "driver/UsbContext.h"

#include <algorithm>
#include <cstdlib>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace kv30d {

std::unique_ptr<UsbContext> UsbContext::create(uint16_t vendor, std::vector<uint16_t> products, Watch watch,
                                               HotplugHandler handler, std::string& why) {
  // The constructor is private, out of make_unique's reach. On each early return below, the
  // destructor cleans up what exists so far.
  std::unique_ptr<UsbContext> c(new UsbContext);
  c->vendor_ = vendor;
  c->products_ = std::move(products);
  c->watch_ = std::move(watch);
  c->handler_ = std::move(handler);
  int r = libusb_init(&c->context_);
  if (r != 0) {
    c->context_ = nullptr;
    why = std::string("libusb cannot start: ") + libusb_error_name(r);
    return nullptr;
  }
  if (!libusb_has_capability(LIBUSB_CAP_HAS_HOTPLUG)) {
    why = "this libusb cannot follow devices that come and go";
    return nullptr;
  }
  c->wakeFd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (c->wakeFd_ < 0) {
    why = "no event descriptor";
    return nullptr;
  }
  c->watch_.added(c->wakeFd_, POLLIN);
  // The notifiers report later changes only, so the descriptors libusb already has are listed
  // separately below.
  libusb_set_pollfd_notifiers(c->context_, onFdAdded, onFdRemoved, c.get());
  if (const libusb_pollfd** fds = libusb_get_pollfds(c->context_)) {
    for (const libusb_pollfd** p = fds; *p; ++p) c->watch_.added((*p)->fd, (*p)->events);
    libusb_free_pollfds(fds);
  }
  return c;
}

UsbContext::~UsbContext() {
  // Each queued event still holds a device reference that deliver would have dropped; they must go
  // before libusb_exit.
  for (Event& e : queue_) libusb_unref_device(e.device);
  if (context_) {
    if (registered_) libusb_hotplug_deregister_callback(context_, hotplug_);
    // Cleared before libusb_exit, so that closing descriptors there no longer calls into this
    // object.
    libusb_set_pollfd_notifiers(context_, nullptr, nullptr, nullptr);
    libusb_exit(context_);
  }
  if (wakeFd_ >= 0) ::close(wakeFd_);
}

bool UsbContext::start(std::string& why) {
  // With LIBUSB_HOTPLUG_ENUMERATE the callback runs for the devices already present before this
  // returns; the deliver call below then hands them on.
  int r = libusb_hotplug_register_callback(
      context_, LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED | LIBUSB_HOTPLUG_EVENT_DEVICE_LEFT, LIBUSB_HOTPLUG_ENUMERATE,
      vendor_, LIBUSB_HOTPLUG_MATCH_ANY, LIBUSB_HOTPLUG_MATCH_ANY, onHotplug, this, &hotplug_);
  if (r != 0) {
    why = std::string("cannot follow devices: ") + libusb_error_name(r);
    return false;
  }
  registered_ = true;
  deliver();
  return true;
}

void UsbContext::ready() {
  // A zero timeout makes libusb handle what is pending and return without waiting.
  timeval none{0, 0};
  libusb_handle_events_timeout_completed(context_, &none, nullptr);
  deliver();
}

std::optional<int64_t> UsbContext::nextTimeoutMs() const {
  timeval tv{};
  if (libusb_get_next_timeout(context_, &tv) != 1) return std::nullopt;
  // Rounded up to whole milliseconds: 1500 microseconds become 2, since 1 would wake the loop
  // before the timeout is due.
  return static_cast<int64_t>(tv.tv_sec) * 1000 + (tv.tv_usec + 999) / 1000;
}

// libusb calls this from inside its own event handling (or the registration),
// where no device may be talked to: the event waits in the queue.
int LIBUSB_CALL UsbContext::onHotplug(libusb_context*, libusb_device* device, libusb_hotplug_event event, void* self) {
  auto* c = static_cast<UsbContext*>(self);
  libusb_device_descriptor d{};
  bool arrived = event == LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED;
  // A departure is handed on whatever the product: the handler knows its devices.
  if (arrived && (libusb_get_device_descriptor(device, &d) != 0 ||
                  std::find(c->products_.begin(), c->products_.end(), d.idProduct) == c->products_.end()))
    return 0;
  // The reference keeps the device alive after libusb's callback ends; deliver drops it once the
  // handler returns.
  c->queue_.push_back({arrived, libusb_ref_device(device)});
  uint64_t one = 1;
  (void)!::write(c->wakeFd_, &one, sizeof one);
  // Returning 0 keeps the callback registered; 1 would end it.
  return 0;
}

void LIBUSB_CALL UsbContext::onFdAdded(int fd, short events, void* self) {
  static_cast<UsbContext*>(self)->watch_.added(fd, events);
}

void LIBUSB_CALL UsbContext::onFdRemoved(int fd, void* self) { static_cast<UsbContext*>(self)->watch_.removed(fd); }

void UsbContext::deliver() {
  if (delivering_) return;  // a handler's own transfers queue more; this loop takes them
  delivering_ = true;
  uint64_t count;
  // One read resets the counter, and the next finds nothing and ends the loop. Without this the
  // descriptor would stay readable and keep waking the caller.
  while (::read(wakeFd_, &count, sizeof count) > 0) {
  }
  while (!queue_.empty()) {
    // Copied and removed before the handler runs, because its transfers may add events to the
    // queue meanwhile.
    Event e = queue_.front();
    queue_.pop_front();
    handler_(e.arrived, e.device);
    libusb_unref_device(e.device);
  }
  delivering_ = false;
}

}  // namespace kv30d
