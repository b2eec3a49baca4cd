// Stand-in for the CoreGraphics base types.
#pragma once

#include <CoreFoundation/CFBase.h>
#include <stdbool.h>
#include <stddef.h>

typedef double CGFloat;
