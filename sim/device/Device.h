// One simulated KV-30 family device, the kernel's device of the simulated
// kind: its firmware (active image and staging area), the vendor requests of
// its firmware protocol, the audio settings the driver keeps for it, and its
// faults.
#pragma once

#include <array>
#include <bitset>
#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <kv30/DriverRecords.h>
#include <kv30/Models.h>

#include "kernel/Device.h"
#include "sim/device/Faults.h"
#include "sim/device/Image.h"
#include "sim/device/Version.h"

namespace kv30sim {

constexpr uint16_t kVendorMerilo = kv30::kVendorID;

using kv30::kModels;
using kv30::Model;
const char* modelName(uint16_t product);  // "unknown" outside the table

using kv30::kernel::After;
using kv30::kernel::UsbOutcome;
using kv30::kernel::UsbSetup;

struct AudioState {
  uint32_t digitalOutSelector = 0;
  uint8_t cpld = 0;
  std::vector<ZX_DeviceConfiguration> configurations;
  ZX_DeviceConfiguration configuration{};
  std::vector<uint32_t> bufferSizes;
  uint32_t bufferSize = 256;
  std::vector<uint32_t> clockSources;
  uint32_t clockSource = 0;
  ZX_DigitalStatus digitalStatus{};
  uint32_t usb1Mode = 0;
  uint32_t digitalOutMode = 0;
  ZX_LevelInfo levelInfo{};
  bool streamingSuspended = false;
  std::array<std::array<int32_t, 256>, 2> routing{};  // [flag][index]
  std::map<uint32_t, uint16_t> codecRegisters;               // first << 16 | second
  std::deque<uint8_t> cport;                                 // bytes in the order received

  AudioState();
};

constexpr size_t kCPortKept = 65536;
constexpr size_t kCodecRegistersMax = 4096;

class SimDevice : public kv30::kernel::Device {
 public:
  SimDevice(uint32_t id, uint16_t product, uint8_t revision, std::string serial, const FirmwareVersion& firmware);

  // What the kernel asks of every device.
  uint32_t id() const override { return id_; }
  kv30::kernel::PublishedProperties properties() const override;
  ZX_DeviceDescriptor summary() const override { return descriptor(); }
  uint32_t firmwareVersionWord() const override;
  std::string firmwareVersionText() const override { return versionText(reportedVersion()); }
  // A control request on the default pipe; data holds wLength bytes, read
  // for host-to-device requests and written for device-to-host ones.
  UsbOutcome controlRequest(const UsbSetup& setup, uint8_t* data) override;
  // The driver's update preparation: refused while the device is busy or told to refuse.
  kv30::kernel::CommandOutcome prepare(uint32_t connection) override;
  // The audio commands, answered from the device's audio state.
  kv30::kernel::CommandOutcome command(ZX_Dispatch& record, const kv30::kernel::DriverConfig& driver) override;
  bool failsCommand(uint32_t code) const override { return faults.failCodes.count(code) != 0; }
  void reshapeAnswer(uint32_t code, ZX_Dispatch& record, uint32_t& size, std::string& note) override;
  kv30::kernel::Millis answerDelay() const override { return faults.latencyMs; }

  uint16_t product() const { return product_; }
  uint8_t revision() const { return revision_; }
  const std::string& serial() const { return serial_; }
  const Image& activeImage() const { return active_; }
  // The version the device reports: from the active image, 0.00 without a trailer.
  FirmwareVersion reportedVersion() const;
  ZX_DeviceDescriptor descriptor() const;

  // The device has disconnected: whatever is staged is lost.
  void disconnected();
  // It comes back; a return-version fault changes what the active image reports.
  void reconnected();

  bool busy = false;
  Faults faults;
  AudioState audio;

 private:
  UsbOutcome writeBlock(uint16_t block, uint16_t length, const uint8_t* data);
  UsbOutcome readBlock(uint16_t block, uint16_t length, uint8_t* data);
  UsbOutcome readVersion(uint16_t length, uint8_t* data) const;
  UsbOutcome commit();
  UsbOutcome usbDescriptor(uint16_t wValue, uint16_t length, uint8_t* data) const;
  void resetStaging();

  uint32_t id_;
  uint16_t product_;
  uint8_t revision_;
  std::string serial_;
  Image active_;
  Image staging_{};
  std::bitset<kZXFirmwareBlockCount> written_;
  std::array<uint8_t, kZXFirmwareBlockCount> readsSinceWrite_{};
};

}  // namespace kv30sim
