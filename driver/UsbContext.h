// libusb on the driver's one thread: its descriptors are watched by the
// caller's epoll loop, its work is done without waiting whenever one of them
// is ready, and hot-plug events are queued when libusb reports them and
// handed on only after libusb has returned, so that the handler may itself
// talk to devices. No thread of ours runs libusb's events.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <libusb.h>

namespace kv30d {

class UsbContext {
 public:
  struct Watch {
    std::function<void(int fd, short pollEvents)> added;
    std::function<void(int fd)> removed;
  };
  // Runs on the loop's thread, outside libusb. An arriving device is
  // referenced for the length of the call only.
  using HotplugHandler = std::function<void(bool arrived, libusb_device* device)>;

  // Follows the vendor's devices whose product is in the list. Null, with
  // `why` set, when libusb cannot start or cannot follow hot-plug.
  static std::unique_ptr<UsbContext> create(uint16_t vendor, std::vector<uint16_t> products, Watch watch,
                                            HotplugHandler handler, std::string& why);
  ~UsbContext();
  UsbContext(const UsbContext&) = delete;
  UsbContext& operator=(const UsbContext&) = delete;

  // Registers for hot-plug; the devices present now are handed on at once.
  bool start(std::string& why);
  // To be called when any watched descriptor is ready, or a timeout passed.
  void ready();
  // How long libusb may wait for its next timeout without ready() called.
  std::optional<int64_t> nextTimeoutMs() const;

 private:
  UsbContext() = default;
  static int LIBUSB_CALL onHotplug(libusb_context*, libusb_device* device, libusb_hotplug_event event, void* self);
  static void LIBUSB_CALL onFdAdded(int fd, short events, void* self);
  static void LIBUSB_CALL onFdRemoved(int fd, void* self);
  void deliver();

  struct Event {
    bool arrived;
    libusb_device* device;  // referenced while queued
  };
  libusb_context* context_ = nullptr;
  libusb_hotplug_callback_handle hotplug_ = 0;
  bool registered_ = false;
  bool delivering_ = false;
  uint16_t vendor_ = 0;
  std::vector<uint16_t> products_;
  Watch watch_;
  HotplugHandler handler_;
  int wakeFd_ = -1;  // readable while events are queued
  std::deque<Event> queue_;
};

}  // namespace kv30d
