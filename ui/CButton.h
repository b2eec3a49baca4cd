/*
 * A nib push button, matched by signature "push" and its number.
 */
#pragma once

#include "ui/CControl.h"

class CButton : public CControl {
public:
    CButton(CWindow* owner, long number) : CControl(owner, ControlSignature("push"), number) {}
    ~CButton() override = default;
};
