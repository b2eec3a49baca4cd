// The updater's main window and logo as the benchmarks draw them: made from
// the bundle's nib and PNG without the rest of the program.
#pragma once

#include <Carbon/Carbon.h>
#include <CoreGraphics/CoreGraphics.h>

WindowRef updaterWindow();
CGImageRef logo();
ControlRef find(WindowRef w, OSType signature, SInt32 id);
