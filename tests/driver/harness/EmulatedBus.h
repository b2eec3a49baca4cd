// A USB bus of emulated KV-30 family devices inside a umockdev testbed: the
// simulator's device model behind a usbfs face (sysfs records, the usbfs
// ioctls libusb issues, uevents for arrival and departure). A libusb program
// started under the umockdev preload with this process's $UMOCKDEV_DIR sees
// the devices as real ones.
//
// Threads: umockdev answers ioctls on its own worker thread; everything else
// (commands, timers of re-enumeration and latency) runs on the main context.
// One lock guards the devices; testbed calls are made on the main thread only.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <umockdev.h>

#include "sim/device/Device.h"

namespace usbemu {

constexpr size_t kInterfaceCount = 3;

// One control request as the device saw it, in order.
struct RequestRecord {
  kv30sim::UsbSetup setup;
  bool stalled = false;
  uint32_t lenDone = 0;
};

struct PlugOptions {
  uint16_t product = 0x0208;
  uint8_t revision = 'A';
  kv30sim::FirmwareVersion firmware;
};

class EmulatedBus {
 public:
  EmulatedBus();
  ~EmulatedBus();
  EmulatedBus(const EmulatedBus&) = delete;
  EmulatedBus& operator=(const EmulatedBus&) = delete;

  // The new device's id, which is also its port on the root hub; 0 when full.
  uint32_t plug(const PlugOptions& options);
  // The device leaves the bus at once and for good, unless replugged; its
  // model stays, so that its image can still be read.
  bool unplug(uint32_t id);
  bool replug(uint32_t id);
  // Texts as kv30-sim's fault command takes them; an error text, empty on success.
  std::string setFault(uint32_t id, const std::vector<std::string>& words);
  std::string clearFault(uint32_t id, const std::string& kind);
  // An audio-streaming interface's alternate setting (0: not streaming).
  bool setAlternateSetting(uint32_t id, unsigned interface, unsigned alt);
  // Another program holds (or lets go of) one interface through usbfs.
  bool hold(uint32_t id, unsigned interface, bool on);
  // One line: presence, address, per interface its driver, claim and alternate setting.
  std::string state(uint32_t id);
  std::vector<uint8_t> activeImage(uint32_t id);
  std::vector<RequestRecord> requests(uint32_t id, bool clear);
  // Milliseconds a re-enumerated device stays away unless a fault says otherwise.
  void setReturnDelay(unsigned ms) { returnDelayMs_ = ms; }

  struct Client;

 private:
  struct Interface {
    bool kernelDriver = true;  // bound to the audio driver
    bool held = false;         // claimed by another program
    Client* claimedBy = nullptr;
    unsigned alt = 0;
  };
  enum class Presence { Present, Away, Gone };
  struct Device {
    uint32_t id = 0;
    std::unique_ptr<kv30sim::SimDevice> model;
    Presence presence = Presence::Away;
    uint32_t incarnation = 0;
    int devnum = 0;
    std::string devnode;  // /dev/bus/usb/001/NNN
    std::string syspath;  // /sys/devices/.../1-N
    std::array<Interface, kInterfaceCount> interfaces;
    int fifo = -1;  // our end of the FIFO that stands for the node
    unsigned reapable = 0;
    std::vector<RequestRecord> requests;
    unsigned returnTimer = 0;
  };

  static gboolean onIoctl(UMockdevIoctlBase* base, UMockdevIoctlClient* client, gpointer self);
  int ioctl(Device& d, Client& cl, UMockdevIoctlClient* client, unsigned long request);
  int submitUrb(Device& d, Client& cl, UMockdevIoctlClient* client, UMockdevIoctlData* arg);
  int reapUrb(Device* d, Client& cl, UMockdevIoctlData* arg);  // d: null once it left
  int discardUrb(Device& d, Client& cl, UMockdevIoctlData* arg);
  int claim(Device& d, Client& cl, unsigned interface);
  int release(Device& d, Client& cl, unsigned interface);
  int usbfsIoctl(Device& d, Client& cl, UMockdevIoctlData* arg);
  int disconnectClaim(Device& d, Client& cl, UMockdevIoctlData* arg);
  int getDriver(Device& d, UMockdevIoctlData* arg);
  int answerOwnDescriptor(Device& d, const kv30sim::UsbSetup& s, uint8_t* data, uint32_t& lenDone);

  void urbDone(Device& d, Client& cl, UMockdevIoctlData* urb);
  void setReapable(Device& d, bool ready);
  void clientGone(Client& cl);
  Client& clientOf(UMockdevIoctlClient* client, Device& d);
  Device* deviceOfNode(const char* devnode);

  void attach(Device& d);  // main thread
  void detach(Device& d);  // main thread
  void leaveAndReturn(uint32_t id);
  void scheduleOnMain(unsigned ms, std::function<void()> work);

  UMockdevTestbed* testbed_ = nullptr;
  UMockdevIoctlBase* handler_ = nullptr;
  std::mutex lock_;
  std::map<uint32_t, Device> devices_;
  std::set<std::string> retiredNodes_;   // nodes of departed devices, handler still attached
  std::map<uint64_t, Client*> clients_;  // open files, by serial
  uint64_t nextClient_ = 0;
  uint32_t nextId_ = 1;
  int lastDevnum_ = 1;  // the root hub is address 1
  unsigned returnDelayMs_ = 300;
};

}  // namespace usbemu
