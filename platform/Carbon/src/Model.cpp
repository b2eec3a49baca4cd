// Stand-in for the window list and the control data behind them.
#include "Model.h"

namespace carbon {

// Never destroyed: worker threads may still change controls while the
// process exits.
std::mutex& modelLock() {
  static auto* lock = new std::mutex;
  return *lock;
}

namespace {
// Windows live until the process ends, like the list that holds them.
std::vector<WindowRef>& windows() {
  static auto* list = new std::vector<WindowRef>;
  return *list;
}
}  // namespace

const std::vector<WindowRef>& allWindows() { return windows(); }

namespace {
// Like the windows, it lives until the process ends.
NibMenuBar& theMenuBar() {
  static auto* bar = new NibMenuBar;
  return *bar;
}
}  // namespace

void setMenuBar(const NibMenuBar& bar) {
  std::lock_guard<std::mutex> hold(modelLock());
  theMenuBar() = bar;
}

NibMenuBar menuBar() {
  std::lock_guard<std::mutex> hold(modelLock());
  return theMenuBar();
}

WindowRef createWindow(const NibWindow& description) {
  auto* w = new OpaqueWindowPtr;
  w->name = description.name;
  w->title = description.title;
  w->bounds = description.bounds;
  for (const NibControl& c : description.controls) {
    auto control = std::make_unique<OpaqueControlRef>();
    static_cast<NibControl&>(control->state) = c;
    control->window = w;
    w->controls.push_back(std::move(control));
  }
  std::lock_guard<std::mutex> hold(modelLock());
  windows().push_back(w);
  return w;
}

WindowSnapshot::~WindowSnapshot() {
  for (ControlState& c : controls)
    if (c.image) CFRelease(c.image);
}

void snapshot(WindowRef window, WindowSnapshot& out) {
  for (ControlState& c : out.controls)
    if (c.image) CFRelease(c.image);
  out.controls.clear();
  std::lock_guard<std::mutex> hold(modelLock());
  out.title = window->title;
  out.bounds = window->bounds;
  out.visible = window->visible;
  for (const auto& c : window->controls) {
    out.controls.push_back(c->state);
    if (c->state.image) CFRetain(c->state.image);
  }
}

}  // namespace carbon
