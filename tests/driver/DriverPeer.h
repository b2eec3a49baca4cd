// A connection to the driver under test, speaking the kernel's wire protocol
// the way the IOKit stand-in does, so that a case can look at services and
// call the driver's commands without an updater in between.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <kv30/Wire.h>

#include <kv30/Client.h>
#include <kv30/DriverRecords.h>

namespace kv30test {

constexpr const char* kDriverClass = "ZRKernelDeviceMeriloKV30";
constexpr const char* kUsbDeviceClass = "IOUSBDevice";

class DriverPeer {
 public:
  explicit DriverPeer(const std::string& socket);

  bool connected() const { return client_.connected(); }
  std::vector<uint32_t> match(const char* className);
  std::optional<int32_t> number(uint32_t service, const char* key);
  // A subscription to publication or termination of className's services.
  uint32_t subscribe(kv30::wire::Event event, const char* className);
  std::optional<kv30::wire::ServiceEventMessage> nextEvent(int timeoutMs);

  // The driver's user client on a driver service; 0 when it cannot be opened.
  uint32_t open(uint32_t driverService);
  struct Answer {
    int32_t result = -1;
    ZX_Dispatch record{};
  };
  Answer command(uint32_t userClient, uint32_t code);
  // Command 34 in the layout every later driver reads; data holds length bytes.
  Answer usbRequest(uint32_t userClient, bool in, uint32_t type, uint8_t bRequest, uint16_t wValue, uint16_t wIndex,
                    std::vector<uint8_t> data, int timeoutMs = 5000);
  void disconnect() { client_.disconnect(); }

 private:
  kv30::wire::Client client_;
};

}  // namespace kv30test
