// One of the vendor's devices, opened through libusb: what it publishes, its
// control requests on the default pipe, and the take-over of its interfaces
// from the kernel's drivers for an update. Every call may block the thread
// for at most the transfer timeout.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <libusb.h>

#include "driver/DeviceInfo.h"
#include "driver/Location.h"
#include "kernel/Device.h"

namespace kv30d {

struct ControlOutcome {
  int32_t result = 0;  // a kernel return code
  uint32_t done = 0;   // bytes moved
};

struct UsbDeviceOptions {
  std::string sysfsRoot = "/sys";
  // Well inside the updater's own bound on an answer, so that a device that
  // does not answer fails the request rather than the connection.
  unsigned timeoutMs = 5000;
};

class UsbDevice {
 public:
  // Opens the device and reads its descriptors, serial number and firmware
  // version. Null, with `why` set, when it cannot be opened.
  static std::unique_ptr<UsbDevice> open(libusb_device* device, const UsbDeviceOptions& options, std::string& why);
  ~UsbDevice();  // the interfaces go back first
  UsbDevice(const UsbDevice&) = delete;
  UsbDevice& operator=(const UsbDevice&) = delete;

  libusb_device* device() const { return device_; }
  uint16_t vendor() const { return descriptor_.idVendor; }
  uint16_t product() const { return descriptor_.idProduct; }
  uint32_t locationID() const;
  const std::string& serial() const { return serial_; }
  const FirmwareInfo& firmware() const { return firmware_; }
  ZX_DeviceDescriptor summary() const;

  // One control transfer; data holds wLength bytes, sent or filled. A stall,
  // a timeout or a short transfer fails.
  ControlOutcome control(const kv30::kernel::UsbSetup& setup, uint8_t* data);

  // Takes every interface from the kernel's drivers and claims it. Refused
  // with kIOReturnBusy, touching nothing, while the device streams audio or
  // another program holds an interface; `why` says what refused it.
  int32_t takeOver(std::string& why);
  // Releases the interfaces and binds the kernel's drivers again.
  void giveBack();
  bool takenOver() const { return taken_; }

 private:
  UsbDevice() = default;

  libusb_device* device_ = nullptr;  // referenced
  libusb_device_handle* handle_ = nullptr;
  UsbDeviceOptions options_;
  libusb_device_descriptor descriptor_{};
  UsbLocation location_;
  uint8_t configuration_ = 1;
  std::vector<uint8_t> interfaces_;
  std::vector<uint8_t> streamingInterfaces_;
  std::string serial_;
  FirmwareInfo firmware_;
  bool taken_ = false;
  std::vector<uint8_t> claimed_;
  std::vector<uint8_t> detached_;
};

}  // namespace kv30d
