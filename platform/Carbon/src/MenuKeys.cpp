// The standard commands are known by their titles, which is what a person
// knows them by, and by the toolkit's own command IDs.
#include "MenuKeys.h"

#include <cctype>
#include <cstdio>

namespace carbon {
namespace {

struct StandardCommand {
  const char* title;
  uint32_t command;
  const char* accelerator;
};

constexpr StandardCommand kStandard[] = {
    {"quit", 0x71756974, "<Control>q"},             // 'quit'
    {"close", 0x636C6F73, "<Control>w"},            // 'clos'
    {"undo", 0x756E646F, "<Control>z"},             // 'undo'
    {"redo", 0x7265646F, "<Shift><Control>z"},      // 'redo'
    {"cut", 0x63757420, "<Control>x"},              // 'cut '
    {"copy", 0x636F7079, "<Control>c"},             // 'copy'
    {"paste", 0x70617374, "<Control>v"},            // 'past'
    {"select all", 0x73616C6C, "<Control>a"},       // 'sall'
    {"preferences", 0x70726566, "<Control>comma"},  // 'pref'
};

std::string lowered(const std::string& text) {
  std::string out;
  for (char c : text) out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  while (!out.empty() && (out.back() == '.' || out.back() == ' ')) out.pop_back();
  return out;
}

}  // namespace

std::string desktopAccelerator(const NibMenuItem& item) {
  std::string title = lowered(item.title);
  for (const StandardCommand& s : kStandard)
    if (title == s.title || item.command == s.command) return s.accelerator;
  if (!item.key) return {};
  char accelerator[32];
  std::snprintf(accelerator, sizeof accelerator, "<Control>%c", std::tolower(static_cast<unsigned char>(item.key)));
  return accelerator;
}

}  // namespace carbon
