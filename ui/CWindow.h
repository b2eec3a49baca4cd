// The window part of an application object: holds the Carbon window and
// wraps its title.
#pragma once

#include <Carbon/Carbon.h>

#include "foundation/ZRString.h"

class CWindow {
public:
    CWindow();
    virtual ~CWindow();

    WindowRef getWindow() const { return mWindow; }
    void SetWindowText(const char* text);
    void GetWindowText(ZRString& text) const;

    WindowRef mWindow;
};
