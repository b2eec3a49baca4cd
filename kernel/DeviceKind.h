// What the kernel core asks of the kind of its devices, beyond each device:
// its timers, what follows a device's answer, and the control commands of its
// own. A kind attaches and detaches its devices with Kernel::attach and
// Kernel::detach, at any time on the server's thread (from a watched
// descriptor's callback, from advance, from answered), but never from inside
// a Device call.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "kernel/Commands.h"
#include "kernel/Device.h"

namespace kv30::kernel {

struct ControlResult {
  int exitCode = 0;  // 0 ok, 1 failure, 2 usage
  std::string out;
  std::string err;
};

class Kernel;

class DeviceKind {
 public:
  virtual ~DeviceKind() = default;

  // Device `device` answered a call, whose reply is already queued: `after`
  // says what it asked for (a re-enumeration, which the kind carries out).
  virtual void answered(uint32_t device, After after, Millis now) { (void)device, (void)after, (void)now; }
  // The kind's timers, on the kernel's clock.
  virtual void advance(Millis now) { (void)now; }
  virtual std::optional<Millis> nextDeadline() const { return std::nullopt; }

  // The control commands' grammar: coreCommandSpecs() and the kind's own.
  virtual const CommandTable& commands() const = 0;
  // Runs every command but stop and trace, which the core runs; nullopt
  // leaves list to the core's plain table of the attached devices.
  virtual std::optional<ControlResult> control(const ParsedCommand& command, Millis now) {
    (void)command, (void)now;
    return std::nullopt;
  }
};

}  // namespace kv30::kernel
