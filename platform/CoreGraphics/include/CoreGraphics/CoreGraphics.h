// Stand-in for the CoreGraphics framework: data providers and PNG images,
// as far as an image view needs them. No drawing contexts, colour spaces
// or geometry.
#pragma once

#include <CoreGraphics/CGBase.h>
#include <CoreGraphics/CGDataProvider.h>
#include <CoreGraphics/CGImage.h>
