// The simulator's control commands, run inside the kernel.
#include <cstdio>

#include "sim/device/Commands.h"
#include "sim/device/Simulator.h"

namespace kv30sim {

using kv30::kernel::CommandSpec;
using kv30::kernel::jsonText;

namespace {

ControlResult failure(std::string message) { return {1, "", std::move(message) + "\n"}; }

// Exit code 2 marks a mistake in the words typed, where failure() uses 1 for a request that could
// not be carried out. The command's own usage follows the message.
ControlResult usage(const CommandSpec& syntax, const std::string& message) {
  return {2, "", message + "\n" + commandUsage(commandTable(), syntax)};
}

// Shows a printable character as itself and other values in hex: 0x41 gives A, while a space gives
// 0x20, so that the column in the list is never blank.
std::string revisionText(uint8_t r) {
  if (r >= 0x21 && r < 0x7F) return std::string(1, static_cast<char>(r));
  char b[8];
  std::snprintf(b, sizeof b, "0x%02X", r);
  return b;
}

std::optional<uint16_t> productArg(const std::string& text) {
  for (const Model& m : kModels)
    if (text == m.name) return m.product;
  return std::nullopt;
}

// Space is refused along with control characters and bytes from 0x7F up, so a serial stays one
// word in the list's table.
bool printableSerial(const std::string& s) {
  if (s.empty() || s.size() > 32) return false;
  for (unsigned char ch : s)
    if (ch < 0x21 || ch >= 0x7F) return false;
  return true;
}

}  // namespace

// On failure returns null and leaves the message in r, which the caller passes on. Text that is no
// number and an id without a device get the same message.
Simulator::Slot* Simulator::slotArg(const std::string& text, ControlResult& r) {
  auto id = parseNumber(text);
  auto it = id ? devices_.find(*id) : devices_.end();
  if (it == devices_.end()) {
    r = failure("no device " + text);
    return nullptr;
  }
  return &it->second;
}

// The first four commands read their own arguments; the rest share the device lookup below. r
// starts as success with no text, so a branch that finds nothing wrong just leaves it alone.
std::optional<ControlResult> Simulator::control(const ParsedCommand& cmd, Millis now) {
  const std::string name = cmd.syntax->name;
  ControlResult r;
  if (name == "plug") return plugCommand(cmd, now);
  if (name == "list") return listCommand(cmd);
  if (name == "fault") return faultCommand(cmd);
  if (name == "config") return configCommand(cmd);

  // The commands from here on have the device id as their first argument. The table demands at
  // least one for them, so args[0] exists.
  Slot* slot = slotArg(cmd.args[0], r);
  if (!slot) return r;
  uint32_t id = slot->device->id();
  if (name == "unplug") {
    unplug(id);
  } else if (name == "busy") {
    if (cmd.args[1] != "on" && cmd.args[1] != "off") return usage(*cmd.syntax, "say on or off");
    slot->device->busy = cmd.args[1] == "on";
  } else if (name == "notify") {
    auto code = parseNumber(cmd.args[1]);
    if (!code) return usage(*cmd.syntax, "bad notification code: " + cmd.args[1]);
    // Finding the slot is not enough: it is kept while the device is away re-enumerating, and then
    // the kernel can refuse the notification.
    if (!kernel_.notify(id, *code, now)) return failure("device " + cmd.args[0] + " is not present");
  } else if (name == "dump") {
    const Image& image = slot->device->activeImage();
    // The image travels as raw bytes in the text result. Assigning by range keeps zero bytes, at
    // which a C string would end.
    r.out.assign(image.begin(), image.end());
  }
  return r;
}

// Collects and checks the options in o before plug() is called, so a bad option leaves no
// half-configured device behind. Options that are not given keep the defaults of PlugOptions.
ControlResult Simulator::plugCommand(const ParsedCommand& cmd, Millis now) {
  PlugOptions o;
  if (cmd.has("--model") && cmd.has("--product")) return usage(*cmd.syntax, "give --model or --product, not both");
  if (cmd.has("--model")) {
    auto p = productArg(cmd.options.at("--model"));
    if (!p) return usage(*cmd.syntax, "unknown model: " + cmd.options.at("--model"));
    o.product = *p;
  }
  if (cmd.has("--product")) {
    auto p = parseNumber(cmd.options.at("--product"));
    // The range is checked before the cast, which would otherwise turn 0x10208 into the
    // valid-looking 0x0208.
    if (!p || *p > 0xFFFF) return usage(*cmd.syntax, "bad product ID: " + cmd.options.at("--product"));
    o.product = static_cast<uint16_t>(*p);
  }
  if (cmd.has("--revision")) {
    const std::string& r = cmd.options.at("--revision");
    // A single character stands for itself, so 5 means the character '5', 0x35, and not the value
    // 5. Longer text is read as a number: 65 gives the same revision as A.
    auto n = r.size() > 1 ? parseNumber(r) : std::optional<uint32_t>();
    if (r.size() == 1)
      o.revision = static_cast<uint8_t>(r[0]);
    else if (n && *n <= 0xFF)
      o.revision = static_cast<uint8_t>(*n);
    else
      return usage(*cmd.syntax, "revision is one character or a byte value: " + r);
  }
  if (cmd.has("--firmware")) {
    auto v = parseVersionText(cmd.options.at("--firmware"));
    if (!v) return usage(*cmd.syntax, "bad firmware version: " + cmd.options.at("--firmware"));
    o.firmware = *v;
  }
  if (cmd.has("--serial")) {
    o.serial = cmd.options.at("--serial");
    // An empty serial given on the command line is refused here; leaving the option out is the way
    // to keep the default.
    if (!printableSerial(o.serial)) return usage(*cmd.syntax, "serial is 1 to 32 printable characters");
  }
  auto id = plug(o, now);
  if (!id) return failure("too many devices (" + std::to_string(config_.maxDevices) + ")");
  return {0, std::to_string(*id) + "\n", ""};
}

// One pass over the devices serves both forms: a JSON array, or a table under a fixed header. The
// map keeps its keys sorted, so the rows come in order of id.
ControlResult Simulator::listCommand(const ParsedCommand& cmd) const {
  bool json = cmd.has("--json");
  ControlResult r;
  r.out = json ? "[" : "ID  MODEL    PRODUCT  REV  FIRMWARE  SERIAL            STATE           BUSY  FAULTS\n";
  bool first = true;
  for (const auto& [id, slot] : devices_) {
    const SimDevice& d = *slot.device;
    auto [usbService, driverService] = kernel_.services(id);
    const char* state = slot.presence == Presence::Present ? "present"
                        : slot.presence == Presence::Away  ? "re-enumerating"
                                                           : "gone";
    std::vector<std::string> faults = d.faults.describe();
    char product[8];
    // A 16-bit product makes six characters, such as 0x0208, and with the terminator that fits the
    // eight bytes.
    std::snprintf(product, sizeof product, "0x%04X", d.product());
    std::string firmware = versionText(d.reportedVersion());
    if (json) {
      std::string f;
      // The separator goes in front of an item once f has content, so there is none after the last
      // and no faults give an empty array.
      for (const std::string& x : faults) f += (f.empty() ? "" : ",") + jsonText(x);
      r.out += std::string(first ? "" : ",") + "{\"id\":" + std::to_string(id) + ",\"model\":" +
               jsonText(modelName(d.product())) + ",\"product\":" + jsonText(product) +
               ",\"revision\":" + jsonText(revisionText(d.revision())) + ",\"firmware\":" + jsonText(firmware) +
               ",\"serial\":" + jsonText(d.serial()) + ",\"state\":" + jsonText(state) +
               ",\"busy\":" + (d.busy ? "true" : "false") + ",\"services\":[" +
               std::to_string(usbService) + "," + std::to_string(driverService) + "],\"faults\":[" + f +
               "]}";
    } else {
      std::string f;
      for (const std::string& x : faults) f += (f.empty() ? "" : ", ") + x;
      char line[256];
      std::snprintf(line, sizeof line, "%-3u %-8s %-8s %-4s %-9s %-17s %-15s %-5s %s\n", id,
                    modelName(d.product()), product, revisionText(d.revision()).c_str(), firmware.c_str(),
                    d.serial().c_str(), state, d.busy ? "yes" : "no", f.empty() ? "-" : f.c_str());
      r.out += line;
    }
    // Cleared after the first row, so that later JSON objects are preceded by a comma.
    first = false;
  }
  if (json) r.out += "]\n";
  return r;
}

ControlResult Simulator::faultCommand(const ParsedCommand& cmd) {
  const std::string& action = cmd.args[0];
  ControlResult r;
  // Looked up early but judged after the action word: with a wrong action and an unknown device,
  // the user is told about the action.
  Slot* slot = slotArg(cmd.args[1], r);
  if (action != "set" && action != "clear") return usage(*cmd.syntax, "say set or clear");
  if (!slot) return r;
  SimDevice& d = *slot->device;
  // What follows the action and the id. The table demands two arguments, so the range is valid and
  // may be empty.
  std::vector<std::string> rest(cmd.args.begin() + 2, cmd.args.end());
  std::string error;
  if (action == "set") {
    error = d.faults.set(rest);
  } else {
    if (rest.size() > 1) return usage(*cmd.syntax, "clear takes one kind at most");
    error = d.faults.clear(rest.empty() ? "" : rest[0]);
  }
  // The fault code reports a problem as text, and that text counts as a usage error with exit code
  // 2.
  if (!error.empty()) return usage(*cmd.syntax, error);
  return r;
}

// Without options this only shows the settings. The driver version lives in the kernel's
// configuration and the return delay in the simulator's own, so each is changed where it is kept.
ControlResult Simulator::configCommand(const ParsedCommand& cmd) {
  if (cmd.has("--driver-version")) {
    auto v = parseDriverVersion(cmd.options.at("--driver-version"));
    if (!v) return usage(*cmd.syntax, "bad driver version: " + cmd.options.at("--driver-version"));
    kernel_.config().driver.version = *v;
  }
  if (cmd.has("--return-delay")) {
    const std::string& t = cmd.options.at("--return-delay");
    auto ms = parseNumber(t);
    // The word never empties the optional, which is different from a delay of 0. Numbers are
    // accepted up to 3600000 ms, which is one hour.
    if (t == "never")
      config_.returnDelayMs.reset();
    else if (ms && *ms <= 3600000)
      config_.returnDelayMs = ms;
    else
      return usage(*cmd.syntax, "bad delay: " + t);
  }
  ControlResult r;
  // Built after the changes above, so the answer shows the values now in force.
  r.out = "driver-version " + driverVersionText(kernel_.config().driver.version) + "\nreturn-delay " +
          (config_.returnDelayMs ? std::to_string(*config_.returnDelayMs) : std::string("never")) + "\n";
  return r;
}

}  // namespace kv30sim
