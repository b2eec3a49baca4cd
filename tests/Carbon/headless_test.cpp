// The headless front's lines: quoting, the state lines a window writes,
// and the command lines it reads.
#include <gtest/gtest.h>

#include <thread>

#include "HeadlessFormat.h"
#include "Headless.h"

namespace {

using carbon::HeadlessCommand;
using carbon_test::code;

TEST(HeadlessFormat, QuotesEveryByteThatWouldBreakALine) {
  struct Case {
    std::string text, quoted;
  };
  for (const Case& c : {Case{"", "\"\""}, Case{"plain text", "\"plain text\""}, Case{"a\"b\\c", "\"a\\\"b\\\\c\""},
                        Case{"Reset device failed.\r\nUnplug", "\"Reset device failed.\\r\\nUnplug\""},
                        Case{"t\tx", "\"t\\tx\""}, Case{std::string("\x01\x7f\0", 3), "\"\\x01\\x7F\\x00\""},
                        Case{"\xC3\xA9t\xC3\xA9", "\"\xC3\xA9t\xC3\xA9\""}})
    EXPECT_EQ(carbon::quoted(c.text), c.quoted);
  EXPECT_EQ(carbon::fourCharText(code("push")), "push");
  EXPECT_EQ(carbon::fourCharText(0x61203A62), "0x61203A62");
}

TEST(HeadlessFormat, ReadsCommandLines) {
  struct Case {
    const char* line;
    HeadlessCommand::Kind kind;
    uint32_t signature;
    int32_t id;
    uint32_t command;
  };
  for (const Case& c : {Case{"press push:3", HeadlessCommand::Press, code("push"), 3, 0},
                        Case{"  press stxt:-12 \r", HeadlessCommand::Press, code("stxt"), -12, 0},
                        Case{"command flsh", HeadlessCommand::Command, 0, 0, code("flsh")},
                        Case{"close", HeadlessCommand::Close, 0, 0, 0}, Case{"", HeadlessCommand::Nothing, 0, 0, 0},
                        Case{"# note", HeadlessCommand::Nothing, 0, 0, 0}, Case{"press push", HeadlessCommand::Bad, 0, 0, 0},
                        Case{"press push:", HeadlessCommand::Bad, 0, 0, 0}, Case{"press pus:3", HeadlessCommand::Bad, 0, 0, 0},
                        Case{"press push:3x", HeadlessCommand::Bad, 0, 0, 0},
                        Case{"press push:99999999999", HeadlessCommand::Bad, 0, 0, 0},
                        Case{"command fl", HeadlessCommand::Bad, 0, 0, 0}, Case{"close now", HeadlessCommand::Bad, 0, 0, 0},
                        Case{"open", HeadlessCommand::Bad, 0, 0, 0}}) {
    HeadlessCommand cmd = carbon::parseCommandLine(c.line);
    EXPECT_EQ(cmd.kind, c.kind) << c.line;
    if (cmd.kind != c.kind || c.kind == HeadlessCommand::Bad) continue;
    EXPECT_EQ(cmd.signature, c.signature) << c.line;
    EXPECT_EQ(cmd.id, c.id) << c.line;
    EXPECT_EQ(cmd.command, c.command) << c.line;
  }
}

const char* const kNib =
    "<nib version=\"1\"><window name=\"Main\" title=\"KV &quot;30&quot;\" width=\"100\" height=\"50\">"
    "<control kind=\"text\" signature=\"stxt\" id=\"2\" text=\"Device not detected.\"/>"
    "<control kind=\"progress\" signature=\"prgb\" id=\"4\" minimum=\"0\" maximum=\"96\"/>"
    "<control kind=\"push\" signature=\"push\" id=\"7\" title=\"OK\" hidden=\"true\"/>"
    "<control kind=\"image\" signature=\"imag\" id=\"1\"/>"
    "</window></nib>";

TEST(HeadlessFront, WritesTheWindowWholeThenEachRealChange) {
  carbon_test::headless();
  WindowRef w = carbon_test::windowFromNib(kNib, "Main");
  ControlRef bar = carbon_test::control(w, "prgb", 4);
  SetControlValue(bar, 5);  // not shown yet: nothing written
  ShowWindow(w);
  ShowWindow(w);  // already shown: nothing more
  SetControlValue(bar, 12);
  SetControlValue(bar, 12);  // unchanged: nothing
  DisableControl(carbon_test::control(w, "push", 7));
  DrawControls(w);
  std::thread worker([&] {
    SetControlData(carbon_test::control(w, "stxt", 2), 0, kControlStaticTextTextTag, 5, "a\r\n\"b");
  });
  worker.join();
  Str255 title = "\x03" "New";
  SetWTitle(w, title);
  EXPECT_EQ(carbon_test::stateLines(),
            (std::vector<std::string>{
                "window name=\"Main\" title=\"KV \\\"30\\\"\" visible=1",
                "control stxt:2 kind=text visible=1 enabled=1 value=0 min=0 max=0 text=\"Device not detected.\"",
                "control prgb:4 kind=progress visible=1 enabled=1 value=5 min=0 max=96 text=\"\"",
                "control push:7 kind=push visible=0 enabled=1 value=0 min=0 max=0 text=\"OK\"",
                "control imag:1 kind=image visible=1 enabled=1 value=0 min=0 max=0 image=none text=\"\"",
                "control prgb:4 kind=progress visible=1 enabled=1 value=12 min=0 max=96 text=\"\"",
                "control push:7 kind=push visible=0 enabled=0 value=0 min=0 max=0 text=\"OK\"",
                "control stxt:2 kind=text visible=1 enabled=1 value=0 min=0 max=0 text=\"a\\r\\n\\\"b\"",
                "window name=\"Main\" title=\"New\" visible=1",
            }));
}

}  // namespace
