// Stand-in for HIView and the image view: an image view keeps one retained
// CGImage, drawn with its alpha, behind or above its sibling views.
#pragma once

#include <Carbon/CarbonTypes.h>

typedef UInt32 HIViewZOrderOp;
enum {
  kHIViewZOrderAbove = 1,
  kHIViewZOrderBelow = 2,
};

CF_EXTERN_C_BEGIN

// Retains the new image and releases the one it replaces; null clears it.
OSStatus HIImageViewSetImage(HIViewRef inView, CGImageRef inImage);
OSStatus HIImageViewSetOpaque(HIViewRef inView, Boolean inOpaque);
// Cut to 0..1.
OSStatus HIImageViewSetAlpha(HIViewRef inView, CGFloat inAlpha);
// With a null other view: below or above every sibling.
OSStatus HIViewSetZOrder(HIViewRef inView, HIViewZOrderOp inOp, HIViewRef inOther);
OSStatus HIViewSetVisible(HIViewRef inView, Boolean inVisible);

CF_EXTERN_C_END
