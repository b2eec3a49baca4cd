// Menu keys on the desktop: the standard commands answer to the desktop's
// shortcuts, the nib's own commands to Ctrl and their key.
#include <gtest/gtest.h>

#include <CarbonTesting.h>

namespace {

TEST(MenuKeys, StandardCommandsTakeTheDesktopsShortcutsOthersKeepTheirKeys) {
  struct Case {
    const char* title;
    uint32_t command;
    char key;
    const char* accelerator;
  } cases[] = {
      {"Quit", 0x65786974, 'x', "<Control>q"},             // the updater's nib: 'exit' under Quit
      {"Leave", 0x71756974, 0, "<Control>q"},              // the toolkit's own quit command
      {"Copy", 0x636F7079, 'c', "<Control>c"},
      {"Close", 0, 'k', "<Control>w"},
      {"Preferences...", 0, ';', "<Control>comma"},
      {"Update Firmware", 0x666C7368, 'U', "<Control>u"},  // a command of the nib's own
      {"Verify", 0x76726679, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    EXPECT_EQ(carbon_testing::desktopAccelerator(c.title, c.command, c.key), c.accelerator);
  }
}

}  // namespace
