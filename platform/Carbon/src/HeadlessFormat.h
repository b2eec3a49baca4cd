// The lines of the headless front: the state lines it writes and the
// command lines it reads. platform/Carbon/README.md documents both; keep
// the two in step.
#pragma once

#include <string>
#include <string_view>

#include "Model.h"

namespace carbon {

// "text" in double quotes with \\ \" \n \r \t and \xHH for other control bytes.
std::string quoted(std::string_view text);
// Four characters, or 0xHHHHHHHH when one of them would not print plainly.
std::string fourCharText(uint32_t code);

// window name="MainWindow" title="..." visible=1
std::string windowLine(const OpaqueWindowPtr& window);
// control push:3 kind=push visible=1 enabled=0 value=0 min=0 max=0 [image=WxH|none] text="..."
std::string controlLine(const ControlState& control);

struct HeadlessCommand {
  enum Kind { Nothing, Press, Command, Close, Bad } kind = Nothing;
  uint32_t signature = 0;  // Press
  int32_t id = 0;          // Press
  uint32_t command = 0;    // Command
};
// Blank lines and lines starting with # are Nothing; anything unknown is Bad.
HeadlessCommand parseCommandLine(std::string_view line);

}  // namespace carbon
