// The simulated kernel as its clients see it, without any sockets: bytes of
// the wire protocol go in per connection, and the bytes to send come out. The
// server feeds it from the socket; tests and the fuzz target feed it directly.
// Time is passed in, so that delays can be driven without waiting.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <kv30sim/wire.h>

#include "sim/daemon/Commands.h"
#include "sim/daemon/Device.h"
#include "sim/daemon/Driver.h"
#include "sim/daemon/Registry.h"
#include "sim/daemon/Trace.h"

namespace kv30sim {

using Millis = int64_t;

struct KernelConfig {
  DriverConfig driver;
  std::optional<uint32_t> returnDelayMs = 300;  // after re-enumeration; none: never
  size_t maxConnections = 256;
  // Connections that have not said hello are closed after helloDeadlineMs, and
  // never hold the last reservedConnections slots: past that, the oldest of
  // them makes room for a new one.
  Millis helloDeadlineMs = 5000;
  size_t reservedConnections = 8;
  size_t maxDevices = 128;
  // Bytes queued for a peer until its socket took them: per connection (a peer
  // that reads nothing is dropped), and for all together (the connections
  // holding the most are dropped until the rest fits).
  size_t maxQueuedBytes = 16u << 20;
  size_t maxTotalQueuedBytes = 64u << 20;
  size_t maxObjectsPerConnection = 1024;
  uint32_t pid = 0;
  uint32_t instance = 0;
};

struct ControlResult {
  int exitCode = 0;  // 0 ok, 1 failure, 2 usage
  std::string out;
  std::string err;
};

struct PlugOptions {
  uint16_t product = 0x0208;
  uint8_t revision = 'A';
  FirmwareVersion firmware;  // build character follows the revision
  std::string serial;        // empty: one is made up
};

class Kernel {
 public:
  explicit Kernel(KernelConfig config = {}, Millis start = 0);
  ~Kernel();
  Kernel(const Kernel&) = delete;
  Kernel& operator=(const Kernel&) = delete;

  // Connections. connect() refuses beyond maxConnections.
  std::optional<uint32_t> connect(Millis now);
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

  // Timers: returns of re-enumerated devices and delayed answers.
  void advance(Millis now);
  std::optional<Millis> nextDeadline() const;
  bool stopRequested() const { return stop_; }

  // The control tool's commands (words[0] is the command).
  ControlResult control(const std::vector<std::string>& words, Millis now);

  // Direct use by tests.
  std::optional<uint32_t> plug(const PlugOptions& options, Millis now);
  bool unplug(uint32_t device);
  bool notify(uint32_t device, uint32_t code, Millis now);
  Device* device(uint32_t id);
  std::vector<uint32_t> deviceIds() const;
  // The device's services: {usb, driver}, 0 while it is away.
  std::pair<uint32_t, uint32_t> services(uint32_t device) const;
  const Registry& registry() const { return registry_; }
  Trace& trace() { return trace_; }
  KernelConfig& config() { return config_; }
  size_t connectionCount() const { return connections_.size(); }
  size_t queuedBytes() const { return totalQueued_; }

 private:
  struct Subscription {
    enum Kind { Publish, Terminate, Interest } kind;
    wire::MatchSpec criteria;  // Publish, Terminate
    uint32_t service;      // Interest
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
  enum class Presence { Present, Away, Gone };
  struct DeviceSlot {
    std::unique_ptr<Device> device;
    Presence presence = Presence::Present;
    Millis returnAt = 0;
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
  template <typename T>
  void reply(Connection& c, const wire::Header& h, const T& body, Millis now) {
    send(c, h.type | wire::kReply, h.id, &body, sizeof body, now, now);
  }

  void publish(DeviceSlot& slot);
  void terminate(DeviceSlot& slot);
  void serviceEvent(uint32_t service, wire::Event event);
  // Bookkeeping after a device call: count it, trace it, and act on what the device asked for.
  void afterCall(uint32_t deviceId, After after, Millis now);
  DeviceSlot* presentSlotOfService(uint32_t service);

  ControlResult runCommand(const ParsedCommand& cmd, Millis now);
  ControlResult plugCommand(const ParsedCommand& cmd, Millis now);
  ControlResult listCommand(const ParsedCommand& cmd) const;
  ControlResult faultCommand(const ParsedCommand& cmd);
  ControlResult configCommand(const ParsedCommand& cmd);
  DeviceSlot* slotArg(const std::string& text, ControlResult& r);

  KernelConfig config_;
  Millis start_;
  Registry registry_;
  Trace trace_;
  std::map<uint32_t, Connection> connections_;
  std::set<uint32_t> dirty_;
  std::map<uint32_t, DeviceSlot> devices_;
  size_t totalQueued_ = 0;
  uint32_t nextConnection_ = 1;
  uint32_t nextDevice_ = 1;
  bool stop_ = false;
};

}  // namespace kv30sim
