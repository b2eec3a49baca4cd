// What the kernel core asks of a device. A device kind (the simulator's, the
// USB driver's) implements it; the core publishes the device's services,
// dispatches the driver's commands to it and carries its control requests.
//
// Every call comes from the server's one thread (or a test's), one at a time;
// none may block for long, since every other connection waits meanwhile. A
// device is never destroyed while it is attached to a Kernel.
#pragma once

#include <cstdint>
#include <string>

#include <kv30/DriverRecords.h>
#include <kv30/Wire.h>

namespace kv30::kernel {

using Millis = int64_t;

struct UsbSetup {
  uint8_t bmRequestType = 0;
  uint8_t bRequest = 0;
  uint16_t wValue = 0;
  uint16_t wIndex = 0;
  uint16_t wLength = 0;
  bool deviceToHost() const { return bmRequestType & 0x80; }
};

// What happens to the device once the request has been answered.
enum class After { Nothing, Reenumerate };

struct UsbOutcome {
  int32_t result = 0;  // a kernel return code
  uint32_t lenDone = 0;
  After after = After::Nothing;
  std::string note;  // what the device made of the request, for the trace
};

// The answer of a driver command the core leaves to the device.
struct CommandOutcome {
  int32_t result = 0;
  std::string note;  // for the trace; empty when the command says it all
};

// The properties the device's "IOUSBDevice" service publishes.
struct PublishedProperties {
  uint16_t idVendor = 0;
  uint16_t idProduct = 0;
  uint32_t locationID = 0;
  std::string serial;
};

struct DriverConfig {
  // Packed major, minor, stage, build. Drivers of major version 1 read
  // command 34 in the header-first layout.
  uint32_t version = 0x02030400;
  bool headerFirst() const { return (version >> 24) == 1; }
};

// The firmware version word of command 23: the major number in the top byte,
// then the minor number's tens and units, then the revision byte.
constexpr uint32_t firmwareVersionWord(unsigned major, unsigned minor, uint8_t revision) {
  return major << 24 | (minor / 10) << 16 | (minor % 10) << 8 | revision;
}

class Device {
 public:
  virtual ~Device() = default;

  // Stable while the device stays with its kind (a re-enumeration included).
  virtual uint32_t id() const = 0;
  virtual PublishedProperties properties() const = 0;
  // Commands 21, 23 and 24.
  virtual ZX_DeviceDescriptor summary() const = 0;
  virtual uint32_t firmwareVersionWord() const = 0;
  virtual std::string firmwareVersionText() const = 0;
  // A control request on the default pipe (command 34, and the direct path of
  // the "IOUSBDevice" service): data holds wLength bytes, read for
  // host-to-device requests and written for device-to-host ones.
  virtual UsbOutcome controlRequest(const UsbSetup& setup, uint8_t* data) = 0;
  // Command 33, asked by kernel connection `connection`. A failed result
  // (kIOReturnBusy, say) refuses the preparation.
  virtual CommandOutcome prepare(uint32_t connection) = 0;
  // Kernel connection `connection` has gone: whatever it held of the device goes back.
  virtual void connectionClosed(uint32_t connection) { (void)connection; }
  // Every other command code: the record is answered in place. A kind that
  // has nothing to say to a code answers kIOReturnUnsupported.
  virtual CommandOutcome command(ZX_Dispatch& record, const DriverConfig& driver) {
    (void)record, (void)driver;
    return {wire::ret::Unsupported, "unsupported command code"};
  }

  // A kind that plays faults may fail a command before it runs, change its
  // answer (size: bytes answered, note: the trace's text), and delay every reply.
  virtual bool failsCommand(uint32_t code) const {
    (void)code;
    return false;
  }
  virtual void reshapeAnswer(uint32_t code, ZX_Dispatch& record, uint32_t& size, std::string& note) {
    (void)code, (void)record, (void)size, (void)note;
  }
  virtual Millis answerDelay() const { return 0; }
};

}  // namespace kv30::kernel
