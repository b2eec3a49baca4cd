/*
 * Wraps one control of a nib window, looked up by ID on first use. Each operation goes through
 * init() first and does nothing until both window and control exist.
 */
#include "ui/CControl.h"

#include <cstring>

namespace {
// Every control kind keeps its text under the static-text tag.
constexpr ResType kTextTag = kControlStaticTextTextTag;
// One less than the 256-byte buffer, so the zeroed last byte always ends the text.
constexpr long kTextReadMax = 255;
}  // namespace

CControl::CControl(CWindow* owner, unsigned long signature, long number)
    : mControl(nullptr),
      mControlID{static_cast<OSType>(signature), static_cast<SInt32>(number)},
      mOwnerWindow(owner),
      mTextLocked(false) {}

CControl::~CControl() = default;

// A found control is kept for good; a failed lookup is tried again on the next call.
bool CControl::init() {
    if (mControl != nullptr) return true;
    if (mOwnerWindow == nullptr || mOwnerWindow->mWindow == nullptr) return false;
    if (GetControlByID(mOwnerWindow->mWindow, &mControlID, &mControl) != noErr) return false;
    return mControl != nullptr;
}

void CControl::SetFocus() { (void)init(); }  // resolves the control, never moves the focus

void CControl::ShowWindow(bool show) {
    if (init()) (show ? ShowControl : HideControl)(mControl);
}

void CControl::EnableWindow(bool enable) {
    if (init()) (enable ? EnableControl : DisableControl)(mControl);
}

void CControl::SetWindowText(const char* text) {
    // Text set while locked is dropped, not kept for later.
    if (!init() || mTextLocked) return;
    SetControlData(mControl, kControlEntireControlPart, kTextTag, static_cast<Size>(std::strlen(text)), text);
}

void CControl::GetWindowText(ZRString& text) {
    // Without a control the caller's text stays as it was.
    if (!init()) return;
    char buffer[kTextReadMax + 1] = {0};
    Size actual = 0;
    GetControlData(mControl, kControlEntireControlPart, kTextTag, kTextReadMax, buffer, &actual);
    text.assign(buffer);
}
