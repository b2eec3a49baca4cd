// The simulated kind of the kernel's devices: the devices a person plugs and
// unplugs with kv30-sim, their re-enumeration (gone for a while, then back
// under the same id), their faults, and the control commands that reach them.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kernel/DeviceKind.h"
#include "kernel/Kernel.h"
#include "sim/device/Device.h"

namespace kv30sim {

using kv30::kernel::ControlResult;
using kv30::kernel::Kernel;
using kv30::kernel::Millis;
using kv30::kernel::ParsedCommand;

struct SimulatorConfig {
  std::optional<uint32_t> returnDelayMs = 300;  // after re-enumeration; none: never
  size_t maxDevices = 128;
};

struct PlugOptions {
  uint16_t product = 0x0208;
  uint8_t revision = 'A';
  FirmwareVersion firmware;  // build character follows the revision
  std::string serial;        // empty: one is made up
};

class Simulator : public kv30::kernel::DeviceKind {
 public:
  // Becomes the kernel's kind until it goes.
  explicit Simulator(Kernel& kernel, SimulatorConfig config = {});
  ~Simulator() override;
  Simulator(const Simulator&) = delete;
  Simulator& operator=(const Simulator&) = delete;

  std::optional<uint32_t> plug(const PlugOptions& options, Millis now);
  bool unplug(uint32_t device);
  SimDevice* device(uint32_t id);
  std::vector<uint32_t> deviceIds() const;
  SimulatorConfig& config() { return config_; }

  void answered(uint32_t device, kv30::kernel::After after, Millis now) override;
  void advance(Millis now) override;
  std::optional<Millis> nextDeadline() const override;
  const kv30::kernel::CommandTable& commands() const override;
  std::optional<ControlResult> control(const ParsedCommand& command, Millis now) override;

 private:
  enum class Presence { Present, Away, Gone };
  struct Slot {
    std::unique_ptr<SimDevice> device;
    Presence presence = Presence::Present;
    Millis returnAt = 0;
  };

  void depart(Slot& slot);
  ControlResult plugCommand(const ParsedCommand& cmd, Millis now);
  ControlResult listCommand(const ParsedCommand& cmd) const;
  ControlResult faultCommand(const ParsedCommand& cmd);
  ControlResult configCommand(const ParsedCommand& cmd);
  Slot* slotArg(const std::string& text, ControlResult& r);

  Kernel& kernel_;
  SimulatorConfig config_;
  std::map<uint32_t, Slot> devices_;
  uint32_t nextDevice_ = 1;
};

}  // namespace kv30sim
