// The declared test surface, in terms of the toolkit's own pieces.
#include "CarbonTesting.h"

#include <cstdio>

#include "Front.h"
#include "GLibLoop.h"
#include "HeadlessFormat.h"
#include "MenuKeys.h"
#include "TerminalDraw.h"

namespace carbon_testing {
namespace {

// Starts with a space, so callers append it straight after a name or kind without a separator of
// their own.
std::string boundsText(const carbon::Bounds& b) {
  return " x=" + std::to_string(b.x) + " y=" + std::to_string(b.y) + " width=" + std::to_string(b.width) +
         " height=" + std::to_string(b.height);
}

// Zero means unset for both values and leaves its part out altogether: command 0 with key 'g'
// gives just " key=g", and two zeros give an empty string.
std::string commandAndKey(uint32_t command, char key) {
  std::string text;
  if (command) text += " command=" + carbon::fourCharText(command);
  if (key) text += std::string(" key=") + key;
  return text;
}

// The one place that lays out a control's line. readNib passes controls as parsed and controlLine
// passes live state, so a change here alters both and their lines stay comparable.
std::string line(const carbon::NibControl& c) {
  return "control " + carbon::fourCharText(c.signature) + ":" + std::to_string(c.id) +
         " kind=" + carbon::controlKindName(c.kind) + boundsText(c.bounds) + " visible=" + (c.visible ? "1" : "0") +
         " enabled=" + (c.enabled ? "1" : "0") + " value=" + std::to_string(c.value) +
         " min=" + std::to_string(c.minimum) + " max=" + std::to_string(c.maximum) + commandAndKey(c.command, c.key) +
         " text=" + carbon::quoted(c.text);
}

}  // namespace

std::vector<std::string> readNib(const std::string& xml, std::string* why) {
  std::vector<std::string> lines;
  auto nib = carbon::parseNib(xml.data(), xml.size(), why);
  // Accepted text without menu bars or windows also ends in an empty list, so an empty list alone
  // does not prove a refusal.
  if (!nib) return lines;
  for (const carbon::NibMenuBar& bar : nib->menuBars) {
    lines.push_back("menubar name=" + carbon::quoted(bar.name));
    for (const carbon::NibMenu& menu : bar.menus) {
      lines.push_back("menu title=" + carbon::quoted(menu.title));
      for (const carbon::NibMenuItem& item : menu.items)
        lines.push_back("item title=" + carbon::quoted(item.title) + commandAndKey(item.command, item.key));
    }
  }
  for (const carbon::NibWindow& w : nib->windows) {
    lines.push_back("window name=" + carbon::quoted(w.name) + " title=" + carbon::quoted(w.title) +
                    boundsText(w.bounds));
    for (const carbon::NibControl& c : w.controls) lines.push_back(line(c));
  }
  return lines;
}

// The first window with a matching name wins. why goes only to the parser, so a name that is not
// found returns null with no message added here.
WindowRef windowFromNib(const std::string& xml, const char* name, std::string* why) {
  auto nib = carbon::parseNib(xml.data(), xml.size(), why);
  if (!nib) return nullptr;
  for (const carbon::NibWindow& w : nib->windows)
    if (w.name == name) return carbon::createWindow(w);
  return nullptr;
}

std::string controlLine(ControlRef control) {
  // Held until the line is built, since the state and its image are read by reference. The lock is
  // a plain std::mutex, so the caller must not already hold it.
  std::lock_guard<std::mutex> hold(carbon::modelLock());
  const carbon::ControlState& c = control->state;
  if (c.kind != carbon::ControlKind::ImageView) return line(c);
  // Two 20-digit sizes need 7 + 20 + 1 + 20 characters and the terminator, 49 in all, so 64 is
  // enough.
  char image[64];
  if (c.image)
    std::snprintf(image, sizeof image, " image=%zux%zu", CGImageGetWidth(c.image), CGImageGetHeight(c.image));
  else
    std::snprintf(image, sizeof image, " image=none");
  char look[64];
  std::snprintf(look, sizeof look, " opaque=%d alpha=%g", c.opaque ? 1 : 0, static_cast<double>(c.alpha));
  return line(c) + image + look;
}

// The order is simply that of the window's control list, read under the model lock.
std::vector<std::string> drawingOrder(WindowRef window) {
  std::vector<std::string> order;
  std::lock_guard<std::mutex> hold(carbon::modelLock());
  for (const auto& c : window->controls)
    order.push_back(carbon::fourCharText(c->state.signature) + ":" + std::to_string(c->state.id));
  return order;
}

std::string quoted(const std::string& text) { return carbon::quoted(text); }

std::string fourCharText(uint32_t code) { return carbon::fourCharText(code); }

CommandLine readCommandLine(const std::string& line) {
  carbon::HeadlessCommand read = carbon::parseCommandLine(line);
  CommandLine out;
  // There is no default case: a kind added to the parser but not here would come out as Nothing,
  // the initial value of out.kind.
  switch (read.kind) {
    case carbon::HeadlessCommand::Nothing: out.kind = CommandLine::Nothing; break;
    case carbon::HeadlessCommand::Press: out.kind = CommandLine::Press; break;
    case carbon::HeadlessCommand::Command: out.kind = CommandLine::Command; break;
    case carbon::HeadlessCommand::Close: out.kind = CommandLine::Close; break;
    case carbon::HeadlessCommand::Bad: out.kind = CommandLine::Bad; break;
  }
  out.signature = read.signature;
  out.id = read.id;
  out.command = read.command;
  return out;
}

HeadlessFront::HeadlessFront() : front_(carbon::makeHeadlessFront()) {}
// Defaulted here and not in the header, where Front is only declared: unique_ptr needs the
// complete type to delete it.
HeadlessFront::~HeadlessFront() = default;

void HeadlessFront::windowChanged(WindowRef window) {
  // Fronts are told of window changes with the model lock held, as SetWTitle and ShowWindow do, so
  // this call keeps to the same rule.
  std::lock_guard<std::mutex> hold(carbon::modelLock());
  front_->windowChanged(window);
}

TerminalPainter::TerminalPainter()
    : painter_(std::make_unique<carbon::Painter>()), shown_(std::make_unique<carbon::WindowSnapshot>()) {}
TerminalPainter::~TerminalPainter() = default;

std::vector<ButtonSpot> TerminalPainter::draw(WindowRef window, const std::deque<std::string>& log,
                                              std::pair<uint32_t, int32_t> focus) {
  if (window) {
    // Taken without holding the model lock, as the terminal front does before it paints.
    carbon::snapshot(window, *shown_);
    // Set on the copy only: a window never shown can be painted while the window itself stays
    // hidden.
    shown_->visible = true;
  }
  std::vector<carbon::ButtonSpot> spots;
  // shown_ keeps the last snapshot between calls, so a null window must be passed on as null or
  // the earlier window would be painted again. The focus is used as given; unlike the terminal
  // front, nothing moves it off a button that cannot be pressed.
  painter_->draw(window ? shown_.get() : nullptr, log, focus, spots);
  std::vector<ButtonSpot> out;
  // The test surface has its own ButtonSpot type, so each field is copied across; a field added to
  // one must be added to the other and here.
  for (const carbon::ButtonSpot& s : spots) out.push_back({s.signature, s.id, s.row, s.col, s.width});
  return out;
}

std::string desktopAccelerator(const std::string& title, uint32_t command, char key) {
  // The item is filled by position, so title, command and key must stay in the order NibMenuItem
  // declares them.
  return carbon::desktopAccelerator(carbon::NibMenuItem{title, command, key});
}

GLibPump::GLibPump() : loop_(std::make_unique<carbon::GLibLoop>()) {}
GLibPump::~GLibPump() = default;
void GLibPump::pump() { loop_->pump(); }

}  // namespace carbon_testing
