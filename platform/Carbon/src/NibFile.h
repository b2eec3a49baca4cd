// The nib file format of this toolkit: an XML document that describes menu
// bars and windows with their controls. Reading it checks every attribute,
// so a nib that loads holds only values the toolkit can show.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace carbon {

enum class ControlKind { StaticText, PushButton, ProgressBar, PopupButton, ImageView };

struct Bounds {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

struct NibControl {
  ControlKind kind = ControlKind::StaticText;
  uint32_t signature = 0;
  int32_t id = 0;
  std::string text;
  Bounds bounds;
  uint32_t command = 0;
  char key = 0;
  bool visible = true;  // the nib says "hidden"
  bool enabled = true;
  int16_t minimum = 0;
  int16_t maximum = 0;
  int16_t value = 0;
};

struct NibWindow {
  std::string name;
  std::string title;
  Bounds bounds;
  std::vector<NibControl> controls;
};

struct NibMenuItem {
  std::string title;
  uint32_t command = 0;
  char key = 0;
};

struct NibMenu {
  std::string title;
  std::vector<NibMenuItem> items;
};

struct NibMenuBar {
  std::string name;
  std::vector<NibMenu> menus;
};

struct NibDocument {
  std::vector<NibMenuBar> menuBars;
  std::vector<NibWindow> windows;
};

// Larger files are refused before parsing.
constexpr std::size_t kNibMaxBytes = 1 << 20;

// Nothing when the text is not a well-formed nib; *error then says why.
std::optional<NibDocument> parseNib(const char* data, std::size_t size, std::string* error);

const char* controlKindName(ControlKind kind);

}  // namespace carbon
