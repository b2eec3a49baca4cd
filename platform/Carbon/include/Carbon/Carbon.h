// Stand-in for the Carbon umbrella: the parts of HIToolbox the system uses
// (nibs, windows, controls, image views, events, the application event
// loop), drawn by a terminal or a headless front. Everything else of the
// real framework is left out.
#pragma once

#include <CoreFoundation/CoreFoundation.h>
#include <CoreGraphics/CoreGraphics.h>

#include <Carbon/CarbonTypes.h>
#include <Carbon/CarbonEvents.h>
#include <Carbon/Controls.h>
#include <Carbon/HIView.h>
#include <Carbon/Nibs.h>
#include <Carbon/Windows.h>
