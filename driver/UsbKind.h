// The kind of kv30d's devices: the vendor's devices that libusb finds, at
// start and by hot-plug, each attached to the kernel while it is on the bus.
// A re-enumerated device leaves and comes back as a new device; the kind
// follows it by hot-plug alone.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "driver/PublishedDevice.h"
#include "driver/UsbContext.h"
#include "kernel/DeviceKind.h"
#include "kernel/Server.h"

namespace kv30d {

class UsbKind : public kv30::kernel::DeviceKind {
 public:
  UsbKind(kv30::kernel::Server& server, UsbDeviceOptions options);
  // Every device goes back to the kernel's drivers.
  ~UsbKind() override;

  // After the server listens: watches libusb's descriptors and takes the devices present.
  bool start(std::string& why);

  const kv30::kernel::CommandTable& commands() const override { return kv30::kernel::coreCommandTable(); }
  std::optional<kv30::kernel::Millis> nextDeadline() const override;
  void advance(kv30::kernel::Millis now) override;

 private:
  void hotplug(bool arrived, libusb_device* device);
  void arrive(libusb_device* device);
  void leave(libusb_device* device);

  kv30::kernel::Server& server_;
  UsbDeviceOptions options_;
  std::unique_ptr<UsbContext> usb_;
  std::vector<int> watched_;
  std::map<libusb_device*, std::unique_ptr<PublishedDevice>> devices_;
  uint32_t nextId_ = 1;
};

}  // namespace kv30d
