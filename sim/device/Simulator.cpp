/*
 * Keeps the plugged devices by id and moves them between attached, away and gone. A device is
 * attached to the kernel only while its slot is Present. A served request reaches answered, which
 * may remove the device or start its re-enumeration; advance attaches it again once its return
 * time has come, and nextDeadline gives the earliest such time.
 */
#include "sim/device/Simulator.h"

#include "sim/device/Commands.h"

namespace kv30sim {

using kv30::kernel::After;

Simulator::Simulator(Kernel& kernel, SimulatorConfig config) : kernel_(kernel), config_(config) {
  kernel_.setKind(this);
}

Simulator::~Simulator() {
  for (auto& [id, slot] : devices_)
    if (slot.presence == Presence::Present) kernel_.detach(id);
  kernel_.setKind(nullptr);
}

std::optional<uint32_t> Simulator::plug(const PlugOptions& o, Millis now) {
  (void)now;
  // Devices that are away or gone still hold a slot and count here until unplugged.
  if (devices_.size() >= config_.maxDevices) return std::nullopt;
  uint32_t id = nextDevice_++;
  std::string serial = o.serial.empty() ? "KV" + std::to_string(100000 + id) : o.serial;
  FirmwareVersion firmware = o.firmware;
  firmware.buildChar = o.revision;
  Slot& slot = devices_[id];
  slot.device = std::make_unique<SimDevice>(id, o.product, o.revision, serial, firmware);
  kernel_.attach(*slot.device);
  return id;
}

bool Simulator::unplug(uint32_t id) {
  auto it = devices_.find(id);
  if (it == devices_.end()) return false;
  // The kernel must let go of the device before erase destroys it.
  if (it->second.presence == Presence::Present) depart(it->second);
  devices_.erase(it);
  return true;
}

// Leaves presence alone: the caller either erases the slot or sets its new state.
void Simulator::depart(Slot& slot) {
  kernel_.detach(slot.device->id());
  slot.device->disconnected();
}

SimDevice* Simulator::device(uint32_t id) {
  auto it = devices_.find(id);
  return it == devices_.end() ? nullptr : it->second.device.get();
}

std::vector<uint32_t> Simulator::deviceIds() const {
  std::vector<uint32_t> ids;
  for (const auto& [id, slot] : devices_) ids.push_back(id);
  return ids;
}

void Simulator::answered(uint32_t deviceId, After after, Millis now) {
  auto it = devices_.find(deviceId);
  if (it == devices_.end()) return;
  Slot& slot = it->second;
  SimDevice& d = *slot.device;
  // Runs for every served request, a re-enumeration included, so a vanish wins over a return.
  // Unplugging destroys the slot and d, hence the immediate return.
  if (d.faults.vanishesAfterRequest()) {
    unplug(deviceId);
    return;
  }
  if (after != After::Reenumerate || slot.presence != Presence::Present) return;
  depart(slot);
  std::optional<uint32_t> delay = d.faults.returnDelay(config_.returnDelayMs);
  if (delay) {
    slot.presence = Presence::Away;
    // Answered at 1000 with a delay of 300, the device is attached by the first advance at 1300 or
    // later.
    slot.returnAt = now + *delay;
  } else {
    slot.presence = Presence::Gone;
  }
}

void Simulator::advance(Millis now) {
  for (auto& [id, slot] : devices_) {
    if (slot.presence != Presence::Away || slot.returnAt > now) continue;
    // Comes before attach so that the kernel meets the device with its return version already in
    // place.
    slot.device->reconnected();
    slot.presence = Presence::Present;
    kernel_.attach(*slot.device);
  }
}

std::optional<Millis> Simulator::nextDeadline() const {
  std::optional<Millis> next;
  for (const auto& [id, slot] : devices_)
    if (slot.presence == Presence::Away) next = next ? std::min(*next, slot.returnAt) : slot.returnAt;
  return next;
}

const kv30::kernel::CommandTable& Simulator::commands() const { return commandTable(); }

}  // namespace kv30sim
