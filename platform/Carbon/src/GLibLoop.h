// Drives GLib's default main context from the main thread's CFRunLoop, so
// that the program keeps one loop: each descriptor GLib polls is a run-loop
// source, its timeout a run-loop timer. Every pass is one GLib iteration
// split at its poll: prepare and query, then (when the run loop wakes)
// check and dispatch. Main thread only.
#pragma once

#include <CoreFoundation/CoreFoundation.h>
#include <glib.h>

#include <map>
#include <vector>

namespace carbon {

class GLibLoop {
 public:
  // Takes the default main context for this thread until destroyed.
  GLibLoop();
  // Invalidates the timer and every descriptor watch, and gives the
  // context back.
  ~GLibLoop();
  GLibLoop(const GLibLoop&) = delete;
  GLibLoop& operator=(const GLibLoop&) = delete;

  // Dispatches what became ready and waits again. Also to be called after
  // touching GTK outside a dispatch: what that queued (an idle, a redraw)
  // is only seen by a new prepare.
  void pump();

 private:
  static void onDescriptor(CFFileDescriptorRef f, CFOptionFlags, void* info);
  static void onTimer(CFRunLoopTimerRef, void* info);
  void watch(int timeout);

  GMainContext* context_;
  std::vector<GPollFD> fds_;
  int count_ = 0;
  int priority_ = 0;
  bool prepared_ = false;
  bool pumping_ = false;
  std::map<int, CFFileDescriptorRef> watches_;
  CFRunLoopTimerRef timer_ = nullptr;
};

}  // namespace carbon
