// Windows and controls as data. One lock guards all of it: the worker
// thread changes controls while the main thread draws them. Nothing outside
// this toolkit runs while the lock is held; fronts are told of changes
// under it and must only record or write them.
#pragma once

#include <Carbon/Carbon.h>

#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "NibFile.h"

namespace carbon {

// What the nib describes, and what only a running control has.
struct ControlState : NibControl {
  CGImageRef image = nullptr;  // retained by the control
  bool opaque = true;
  float alpha = 1.0f;
};

struct HandlerEntry {
  EventHandlerUPP proc;
  std::vector<EventTypeSpec> types;
  void* userData;
};

std::mutex& modelLock();

}  // namespace carbon

struct OpaqueEventTargetRef {
  WindowRef window;
};

// Handlers are never removed, so the reference only names the window.
struct OpaqueEventHandlerRef {
  WindowRef window;
};

struct OpaqueControlRef {
  carbon::ControlState state;
  WindowRef window;
};

struct OpaqueWindowPtr {
  std::string name;
  std::string title;
  carbon::Bounds bounds;
  bool visible = false;
  // Controls in drawing order: the first is drawn first, behind the others.
  std::vector<std::unique_ptr<OpaqueControlRef>> controls;
  std::vector<carbon::HandlerEntry> handlers;
  std::vector<std::unique_ptr<OpaqueEventHandlerRef>> handlerRefs;
  OpaqueEventTargetRef target{this};
};

namespace carbon {

// Made from a nib description; lives until the process ends.
WindowRef createWindow(const NibWindow& description);
// Every window made so far, in creation order (under the lock).
const std::vector<WindowRef>& allWindows();

// The menu bar last set from a nib; empty before (each takes the lock).
void setMenuBar(const NibMenuBar& bar);
NibMenuBar menuBar();

// What a front needs to draw a window, copied under the lock.
struct WindowSnapshot {
  std::string title;
  Bounds bounds;
  bool visible = false;
  std::vector<ControlState> controls;  // images retained; released by the destructor
  WindowSnapshot() = default;
  WindowSnapshot(const WindowSnapshot&) = delete;
  WindowSnapshot& operator=(const WindowSnapshot&) = delete;
  ~WindowSnapshot();
};
void snapshot(WindowRef window, WindowSnapshot& out);

}  // namespace carbon
