// Which keys a menu item answers to on the desktop: the standard commands
// take the desktop's own shortcuts (Quit is Ctrl+Q there, and Ctrl+X is
// Cut), every other item Ctrl and the nib's key.
#pragma once

#include <string>

#include "NibFile.h"

namespace carbon {

// A GTK accelerator ("<Control>q"), or empty when the item has no key.
std::string desktopAccelerator(const NibMenuItem& item);

}  // namespace carbon
