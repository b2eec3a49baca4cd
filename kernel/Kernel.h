// The kernel as its clients see it, without any sockets: bytes of the wire
// protocol go in per connection, and the bytes to send come out. The server
// feeds it from the socket; tests and the fuzz target feed it directly. Time
// is passed in, so that delays can be driven without waiting. The devices
// behind it belong to a device kind, which attaches and detaches them.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <kv30/Wire.h>

#include "kernel/Commands.h"
#include "kernel/Device.h"
#include "kernel/DeviceKind.h"
#include "kernel/Registry.h"
#include "kernel/Trace.h"

namespace kv30::kernel {

struct KernelConfig {
  DriverConfig driver;
  size_t maxConnections = 256;
  // Connections that have not said hello are closed after helloDeadlineMs, and
  // never hold the last reservedConnections slots: past that, the oldest of
  // them makes room for a new one.
  Millis helloDeadlineMs = 5000;
  size_t reservedConnections = 8;
  // Bytes queued for a peer until its socket took them: per connection (a peer
  // that reads nothing is dropped), and for all together (the connections
  // holding the most are dropped until the rest fits).
  size_t maxQueuedBytes = 16u << 20;
  size_t maxTotalQueuedBytes = 64u << 20;
  size_t maxObjectsPerConnection = 1024;
  uint32_t pid = 0;
  uint32_t instance = 0;
};

class Kernel {
 public:
  explicit Kernel(KernelConfig config = {}, Millis start = 0);
  ~Kernel();
  Kernel(const Kernel&) = delete;
  Kernel& operator=(const Kernel&) = delete;

  // Connections. connect() refuses beyond maxConnections.
  [[nodiscard]] std::optional<uint32_t> connect(Millis now);
  void disconnect(uint32_t conn);
  void receive(uint32_t conn, const uint8_t* data, size_t size, Millis now);
  // Appends what is ready to send at `now`; returns whether anything was.
  // The bytes still count as queued until written() says the peer took them.
  bool takeOutput(uint32_t conn, Millis now, std::vector<uint8_t>& out);
  void written(uint32_t conn, size_t bytes);
  // The connection is to be closed once its output has been sent.
  bool closing(uint32_t conn) const;
  // Connections that got output since the last call.
  std::vector<uint32_t> takeDirty();

  // Timers: delayed answers, silent connections, and the kind's own.
  void advance(Millis now);
  std::optional<Millis> nextDeadline() const;
  bool stopRequested() const { return stop_; }

  // The control tool's commands (words[0] is the command).
  ControlResult control(const std::vector<std::string>& words, Millis now);
  const CommandTable& commands() const;

  // The kind whose devices stand behind the kernel; it outlives the kernel's use of it.
  void setKind(DeviceKind* kind) { kind_ = kind; }
  // Publishes the device's two services ("IOUSBDevice" first, then the
  // driver's), under device.id(); false when that id is attached already.
  bool attach(Device& device);
  // Terminates both services of an attached device; false when it is not.
  bool detach(uint32_t device);
  // Sends the driver's general-interest message to every subscriber.
  [[nodiscard]] bool notify(uint32_t device, uint32_t code, Millis now);
  // The device's services: {usb, driver}, 0 while it is not attached.
  std::pair<uint32_t, uint32_t> services(uint32_t device) const;
  const Registry& registry() const { return registry_; }
  Trace& trace() { return trace_; }
  KernelConfig& config() { return config_; }
  size_t connectionCount() const { return connections_.size(); }
  size_t queuedBytes() const { return totalQueued_; }
  // The memory the connections' buffers hold, their unused capacity
  // included: what a peer that stops reading costs, beyond what it counts.
  size_t heldBytes() const;

 private:
  struct Subscription {
    enum Kind { Publish, Terminate, Interest } kind;
    wire::MatchSpec criteria;  // Publish, Terminate
    uint32_t service;          // Interest
  };
  struct Connection {
    uint32_t id;
    Millis opened = 0;
    bool hello = false;
    bool closing = false;
    std::vector<uint8_t> in;
    std::vector<uint8_t> ready;
    struct Delayed {
      Millis at;
      std::vector<uint8_t> bytes;
    };
    std::deque<Delayed> delayed;
    size_t queued = 0;
    std::map<uint32_t, Subscription> subscriptions;
    std::map<uint32_t, uint32_t> userClients;  // connection id -> service
    uint32_t nextObject = 1;
  };
  struct Attached {
    Device* device;
    uint32_t usbService = 0;
    uint32_t driverService = 0;
  };

  void handle(Connection& c, const wire::Header& h, const uint8_t* body, Millis now);
  void hello(Connection& c, const wire::Header& h, const uint8_t* body, Millis now);
  void match(Connection& c, const wire::Header& h, const uint8_t* body, Millis now);
  void getProperty(Connection& c, const wire::Header& h, const uint8_t* body, Millis now);
  void subscribe(Connection& c, const wire::Header& h, const uint8_t* body, Millis now);
  void subscribeInterest(Connection& c, const wire::Header& h, const uint8_t* body, Millis now);
  void release(Connection& c, const wire::Header& h, const uint8_t* body, Millis now);
  void open(Connection& c, const wire::Header& h, const uint8_t* body, Millis now);
  void close(Connection& c, const wire::Header& h, const uint8_t* body, Millis now);
  void callMethod(Connection& c, const wire::Header& h, const uint8_t* body, Millis now);
  void deviceRequest(Connection& c, const wire::Header& h, const uint8_t* body, Millis now);
  void controlMessage(Connection& c, const wire::Header& h, const uint8_t* body, Millis now);

  // Ends a connection at once: its queue goes, and the server closes it.
  void discard(Connection& c);
  void shed();
  void send(Connection& c, uint16_t type, uint32_t id, const void* body, size_t size, Millis at, Millis now,
            uint16_t flags = 0);
  void replyResult(Connection& c, const wire::Header& h, int32_t result, Millis now);
  // A reply record followed by the service ids it counts.
  void replyWithIds(Connection& c, const wire::Header& h, const void* record, size_t size,
                    const std::vector<uint32_t>& ids, Millis now);
  template <typename T>
  void reply(Connection& c, const wire::Header& h, const T& body, Millis now) {
    send(c, h.type | wire::kReply, h.id, &body, sizeof body, now, now);
  }

  void terminate(Attached& a);
  void serviceEvent(uint32_t service, wire::Event event);
  Device* attachedDeviceOf(uint32_t service);

  ControlResult runCommand(const ParsedCommand& cmd, Millis now);
  ControlResult listCommand(const ParsedCommand& cmd) const;

  KernelConfig config_;
  Millis start_;
  Registry registry_;
  Trace trace_;
  std::map<uint32_t, Connection> connections_;
  std::set<uint32_t> dirty_;
  std::map<uint32_t, Attached> devices_;
  DeviceKind* kind_ = nullptr;
  size_t totalQueued_ = 0;
  uint32_t nextConnection_ = 1;
  bool stop_ = false;
};

}  // namespace kv30::kernel
