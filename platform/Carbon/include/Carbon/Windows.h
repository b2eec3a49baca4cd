// Stand-in for the Window Manager: titles and showing. Windows live until
// the process ends; closing one (by the person at the front) hides it and
// sends kEventWindowClosed, and its controls stay usable.
#pragma once

#include <Carbon/CarbonTypes.h>

CF_EXTERN_C_BEGIN

// Null windows and titles are ignored.
void SetWTitle(WindowRef window, ConstStr255Param title);
// The title as a Pascal string cut to 255 bytes.
void GetWTitle(WindowRef window, Str255 title);
// The first window shown starts the front that draws (terminal or headless).
void ShowWindow(WindowRef window);

CF_EXTERN_C_END
