// GLib's main context as run-loop sources and a timer of the main CFRunLoop.
#include "GLibLoop.h"

namespace carbon {
namespace {
// The timer repeats so that firing never invalidates it; each pass sets
// its next date anyway.
constexpr CFTimeInterval kFarAway = 1.0e9;
}  // namespace

GLibLoop::GLibLoop() : context_(g_main_context_default()), fds_(16) {
  g_main_context_acquire(context_);
  CFRunLoopTimerContext context{0, this, nullptr, nullptr, nullptr};
  timer_ = CFRunLoopTimerCreate(kCFAllocatorDefault, CFAbsoluteTimeGetCurrent() + kFarAway, kFarAway, 0, 0,
                                onTimer, &context);
  CFRunLoopAddTimer(CFRunLoopGetMain(), timer_, kCFRunLoopCommonModes);
}

GLibLoop::~GLibLoop() {
  for (auto& w : watches_) {
    CFFileDescriptorInvalidate(w.second);
    CFRelease(w.second);
  }
  CFRunLoopTimerInvalidate(timer_);
  CFRelease(timer_);
  g_main_context_release(context_);
}

void GLibLoop::pump() {
  // A GTK call made inside a dispatch comes back here; the pass that is
  // running prepares anew when the dispatch returns.
  if (pumping_) return;
  pumping_ = true;
  if (prepared_) {
    for (int i = 0; i < count_; ++i) fds_[i].revents = 0;
    g_poll(fds_.data(), static_cast<guint>(count_), 0);
    if (g_main_context_check(context_, priority_, fds_.data(), count_)) g_main_context_dispatch(context_);
  }
  g_main_context_prepare(context_, &priority_);
  int timeout = -1;
  for (;;) {
    count_ = g_main_context_query(context_, priority_, &timeout, fds_.data(), static_cast<int>(fds_.size()));
    if (count_ <= static_cast<int>(fds_.size())) break;
    fds_.resize(static_cast<std::size_t>(count_));
  }
  prepared_ = true;
  watch(timeout);
  pumping_ = false;
}

void GLibLoop::watch(int timeout) {
  std::map<int, CFFileDescriptorRef> kept;
  // One descriptor may be polled by several sources, each for its own events.
  std::map<CFFileDescriptorRef, CFOptionFlags> wanted;
  for (int i = 0; i < count_; ++i) {
    int fd = fds_[i].fd;
    CFFileDescriptorRef f;
    auto old = watches_.find(fd);
    if (old != watches_.end()) {
      f = old->second;
      watches_.erase(old);
    } else if (auto again = kept.find(fd); again != kept.end()) {
      f = again->second;
    } else {
      CFFileDescriptorContext context{0, this, nullptr, nullptr, nullptr};
      f = CFFileDescriptorCreate(kCFAllocatorDefault, fd, false, onDescriptor, &context);
      CFRunLoopSourceRef source = CFFileDescriptorCreateRunLoopSource(kCFAllocatorDefault, f, 0);
      CFRunLoopAddSource(CFRunLoopGetMain(), source, kCFRunLoopCommonModes);
      CFRelease(source);
    }
    kept[fd] = f;
    if (fds_[i].events & (G_IO_IN | G_IO_PRI | G_IO_HUP | G_IO_ERR)) wanted[f] |= kCFFileDescriptorReadCallBack;
    if (fds_[i].events & G_IO_OUT) wanted[f] |= kCFFileDescriptorWriteCallBack;
  }
  // What GLib stopped asking for goes too, or a watch that once asked for
  // write readiness would wake the loop for nothing from then on.
  constexpr CFOptionFlags kBoth = kCFFileDescriptorReadCallBack | kCFFileDescriptorWriteCallBack;
  for (const auto& w : wanted) {
    CFFileDescriptorDisableCallBacks(w.first, kBoth & ~w.second);
    CFFileDescriptorEnableCallBacks(w.first, w.second);
  }
  // Descriptors GLib no longer polls.
  for (auto& gone : watches_) {
    CFFileDescriptorInvalidate(gone.second);
    CFRelease(gone.second);
  }
  watches_.swap(kept);
  CFAbsoluteTime now = CFAbsoluteTimeGetCurrent();
  CFRunLoopTimerSetNextFireDate(timer_, timeout < 0 ? now + kFarAway : now + timeout / 1000.0);
}

void GLibLoop::onDescriptor(CFFileDescriptorRef, CFOptionFlags, void* info) { static_cast<GLibLoop*>(info)->pump(); }

void GLibLoop::onTimer(CFRunLoopTimerRef, void* info) { static_cast<GLibLoop*>(info)->pump(); }

}  // namespace carbon
