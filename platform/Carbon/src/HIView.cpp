// Stand-in for the HIView and image view calls of the logo.
#include <algorithm>

#include "Front.h"

using carbon::ControlState;

// Setters for a view's image, opacity, alpha, stacking and visibility, kept in the shared control
// model. A null view gets paramErr before anything is touched. The image, opaque and alpha setters
// hand changeControl a lambda that swaps in the new value and reports whether it differs from the
// old; the image setter also retains what it stores and releases what it replaced. Stacking
// reorders the window's control list itself, under modelLock.
OSStatus HIImageViewSetImage(HIViewRef inView, CGImageRef inImage) {
  if (!inView) return paramErr;
  if (inImage) CFRetain(inImage);
  CGImageRef old = nullptr;
  carbon::changeControl(inView, [&](ControlState& s) {
    old = std::exchange(s.image, inImage);
    return old != inImage;
  });
  // Released outside the lock: a release may free the image.
  if (old) CFRelease(old);
  return noErr;
}

OSStatus HIImageViewSetOpaque(HIViewRef inView, Boolean inOpaque) {
  if (!inView) return paramErr;
  bool opaque = inOpaque != 0;
  carbon::changeControl(inView, [&](ControlState& s) { return std::exchange(s.opaque, opaque) != opaque; });
  return noErr;
}

OSStatus HIImageViewSetAlpha(HIViewRef inView, CGFloat inAlpha) {
  if (!inView) return paramErr;
  // Clamped to 0..1: 1.5 becomes 1, -0.2 becomes 0, and NaN fails both comparisons, so it becomes
  // 0 too.
  float alpha = inAlpha > 1 ? 1.0f : inAlpha > 0 ? static_cast<float>(inAlpha) : 0.0f;
  carbon::changeControl(inView, [&](ControlState& s) { return std::exchange(s.alpha, alpha) != alpha; });
  return noErr;
}

OSStatus HIViewSetZOrder(HIViewRef inView, HIViewZOrderOp inOp, HIViewRef inOther) {
  if (!inView || (inOp != kHIViewZOrderAbove && inOp != kHIViewZOrderBelow)) return paramErr;
  if (inOther && inOther->window != inView->window) return paramErr;
  {
    std::lock_guard<std::mutex> hold(carbon::modelLock());
    auto& list = inView->window->controls;
    auto at = [&](HIViewRef v) {
      return std::find_if(list.begin(), list.end(), [&](const auto& c) { return c.get() == v; });
    };
    auto self = at(inView);
    std::unique_ptr<OpaqueControlRef> moving = std::move(*self);
    list.erase(self);
    // Looked up only after the erase, which may invalidate iterators into the list. Without
    // inOther, below means the start of the list and above its end.
    auto where = inOther ? at(inOther) : inOp == kHIViewZOrderBelow ? list.begin() : list.end();
    if (inOther && inOp == kHIViewZOrderAbove) ++where;
    list.insert(where, std::move(moving));
  }
  carbon::noteRedraw();
  return noErr;
}

OSStatus HIViewSetVisible(HIViewRef inView, Boolean inVisible) {
  if (!inView) return paramErr;
  carbon::setVisible(inView, inVisible != 0);
  return noErr;
}
