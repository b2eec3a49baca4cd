// A real device as the kernel core sees it: its services' properties and
// summary, its firmware version as read at arrival, its control requests, and
// the preparation of an update, which takes its interfaces for one kernel
// connection at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "driver/UsbDevice.h"
#include "kernel/Device.h"

namespace kv30d {

class PublishedDevice : public kv30::kernel::Device {
 public:
  PublishedDevice(uint32_t id, std::unique_ptr<UsbDevice> usb);

  uint32_t id() const override { return id_; }
  kv30::kernel::PublishedProperties properties() const override;
  ZX_DeviceDescriptor summary() const override { return usb_->summary(); }
  uint32_t firmwareVersionWord() const override { return usb_->firmware().word; }
  std::string firmwareVersionText() const override { return usb_->firmware().text; }
  kv30::kernel::UsbOutcome controlRequest(const kv30::kernel::UsbSetup& setup, uint8_t* data) override;
  kv30::kernel::CommandOutcome prepare(uint32_t connection) override;
  void connectionClosed(uint32_t connection) override;

 private:
  // Gives the interfaces back, whoever prepared the device.
  void release();

  uint32_t id_;
  std::unique_ptr<UsbDevice> usb_;
  std::optional<uint32_t> preparedBy_;
};

}  // namespace kv30d
