// Names one control of a nib window by its control ID and finds it on first
// use, so wrappers can exist before their window does. Every operation does
// nothing while the control cannot be found.
#pragma once

#include <Carbon/Carbon.h>

#include "foundation/ZRString.h"
#include "ui/CWindow.h"

// A control signature such as "push" as the platform packs it.
constexpr OSType ControlSignature(const char (&code)[5]) {
    return (static_cast<OSType>(static_cast<unsigned char>(code[0])) << 24) |
           (static_cast<OSType>(static_cast<unsigned char>(code[1])) << 16) |
           (static_cast<OSType>(static_cast<unsigned char>(code[2])) << 8) |
           static_cast<OSType>(static_cast<unsigned char>(code[3]));
}

class CControl {
public:
    CControl(CWindow* owner, unsigned long signature, long number);
    virtual ~CControl();

    [[nodiscard]] bool init();
    void SetFocus();
    void ShowWindow(bool show);
    void EnableWindow(bool enable);
    void SetWindowText(const char* text);
    void GetWindowText(ZRString& text);
    void lockText(bool locked) { mTextLocked = locked; }

protected:
    ControlRef mControl;
    ControlID mControlID;
    CWindow* mOwnerWindow;
    bool mTextLocked;
};
