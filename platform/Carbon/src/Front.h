// A front draws the shown windows and turns a person's actions into
// events. One front per process, started by the first ShowWindow: the
// desktop front when a display can be opened, else the terminal front when
// standard input and output are terminals, else the headless one;
// KV30_FRONT=desktop|terminal|headless chooses.
#pragma once

#include "Model.h"

namespace carbon {

class Front {
 public:
  virtual ~Front() = default;
  // Under the model lock: record or write the change, nothing more.
  virtual void windowChanged(WindowRef window) = 0;
  virtual void controlChanged(WindowRef window, const ControlState& control) = 0;
  // Outside the lock, from any thread: the window should be drawn anew.
  virtual void redraw() = 0;
  // On the main thread, for SIGINT, SIGTERM, SIGHUP and SIGWINCH.
  virtual void signalled(int signo) = 0;
  // From the stop watchdog's thread, while the main thread is stuck: put
  // back what the front took, with nothing that needs the main thread.
  virtual void abandon() {}
};

// Whether RunApplicationEventLoop runs; before it, nothing on the main
// thread would do work that a front leaves to the loop.
bool applicationLoopRunning();

// Null until the first window is shown.
Front* currentFront();
void startFront();

// The shown window that a person's actions go to, or null (under the lock).
WindowRef frontWindow();

// Hides the window and sends it kEventWindowClosed; false when it was not
// shown. Main thread.
bool closeWindow(WindowRef window);
// What a stop signal asks of a front: the shown window closes. When none is
// shown because one was closed and the program stayed up after it (its
// handler lets an update finish first), that window is told again that it
// is closed, so that its handler decides anew: a later stop is a first
// stop again, not a reason to die. False when no window was ever closed.
// Main thread.
bool closeForStop();
// Sends a command-process event with this command ID. Main thread.
OSStatus sendCommand(WindowRef window, UInt32 commandID);

// Why a person could not press this control now ("unknown", "notbutton",
// "hidden", "disabled", "nocommand"), or null with its command (under the lock).
const char* pressRefusal(WindowRef window, uint32_t signature, int32_t id, uint32_t& command);

// Fronts tell the model this way after a change made outside the lock.
void noteRedraw();

// Ignores SIGPIPE, and turns SIGINT, SIGTERM, SIGHUP (and SIGWINCH when asked) into calls of
// Front::signalled on the main run loop; with no front, the first stop
// signal quits the application event loop. Once per process. When the main
// thread has not taken a stop for a second and another one comes, the
// process leaves at once with status 130 (atexit handlers run; the front
// is abandoned first).
void routeSignals(bool withResize);
// Ends the process the way the signal would have, without a handler.
[[noreturn]] void dieOfSignal(int signo);

// Runs change(state) under the lock; change answers whether anything that
// is drawn moved, and only then is the front told.
template <typename Change>
void changeControl(ControlRef control, Change change) {
  if (!control) return;
  bool changed = false;
  {
    std::lock_guard<std::mutex> hold(modelLock());
    changed = change(control->state);
    Front* front = currentFront();
    if (changed && front && control->window->visible) front->controlChanged(control->window, control->state);
  }
  if (changed) noteRedraw();
}

void setVisible(ControlRef control, bool visible);

std::unique_ptr<Front> makeHeadlessFront();
// Null when the terminal cannot be set up.
std::unique_ptr<Front> makeTerminalFront();
// Null when no display can be opened, or off the main thread.
std::unique_ptr<Front> makeDesktopFront();

}  // namespace carbon
