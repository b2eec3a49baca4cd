/*
 * A nib progress bar, matched by signature "prgb", adding range and position to the common
 * control.
 */
#pragma once

#include "ui/CControl.h"

class CProgressCtrl : public CControl {
public:
    CProgressCtrl(CWindow* owner, long number) : CControl(owner, ControlSignature("prgb"), number) {}
    ~CProgressCtrl() override = default;

    void SetRange(int minimum, int maximum);
    void SetPos(int position);
};
