// The control commands the core runs itself, and the hand-over of the rest
// to the device kind.
#include <cstdio>

#include "kernel/Kernel.h"

namespace kv30::kernel {

const CommandTable& Kernel::commands() const { return kind_ ? kind_->commands() : coreCommandTable(); }

ControlResult Kernel::control(const std::vector<std::string>& words, Millis now) {
  const CommandTable& table = commands();
  std::string error;
  auto cmd = parseCommand(table, words, error);
  if (!cmd) {
    const CommandSpec* syntax = words.empty() ? nullptr : table.find(words[0]);
    if (syntax) return {2, "", error + "\n" + commandUsage(table, *syntax)};
    return {2, "", error + "\nusage: " + table.program + " COMMAND [ARGS]\n" + commandList(table)};
  }
  if (!cmd->syntax->daemon) return {1, "", std::string(cmd->syntax->name) + " is not a daemon command\n"};
  return runCommand(*cmd, now);
}

ControlResult Kernel::runCommand(const ParsedCommand& cmd, Millis now) {
  const std::string name = cmd.syntax->name;
  ControlResult r;
  if (name == "stop") {
    stop_ = true;
    return r;
  }
  if (name == "trace") {
    std::string what = cmd.args.empty() ? "show" : cmd.args[0];
    if (what == "show")
      r.out = trace_.text();
    else if (what == "on")
      trace_.on = true;
    else if (what == "off")
      trace_.on = false;
    else if (what == "clear")
      trace_.clear();
    else
      return {2, "", "unknown trace action: " + what + "\n" + commandUsage(commands(), *cmd.syntax)};
    return r;
  }
  if (kind_)
    if (auto answer = kind_->control(cmd, now)) return *answer;
  if (name == "list") return listCommand(cmd);
  return {1, "", name + " is not a command of this kernel\n"};
}

// The attached devices as any kind publishes them.
ControlResult Kernel::listCommand(const ParsedCommand& cmd) const {
  bool json = cmd.has("--json");
  ControlResult r;
  r.out = json ? "[" : "ID  VENDOR  PRODUCT  LOCATION    SERIAL            SERVICES\n";
  bool first = true;
  for (const auto& [id, a] : devices_) {
    PublishedProperties p = a.device->properties();
    char line[256];
    if (json) {
      std::snprintf(line, sizeof line,
                    "%s{\"id\":%u,\"vendor\":\"0x%04X\",\"product\":\"0x%04X\",\"location\":\"0x%08X\",\"serial\":",
                    first ? "" : ",", id, p.idVendor, p.idProduct, p.locationID);
      r.out += line + jsonText(p.serial);
      std::snprintf(line, sizeof line, ",\"services\":[%u,%u]}", a.usbService, a.driverService);
    } else {
      std::snprintf(line, sizeof line, "%-3u 0x%04X  0x%04X   0x%08X  %-17s %u,%u\n", id, p.idVendor, p.idProduct,
                    p.locationID, p.serial.c_str(), a.usbService, a.driverService);
    }
    r.out += line;
    first = false;
  }
  if (json) r.out += "]\n";
  return r;
}

}  // namespace kv30::kernel
