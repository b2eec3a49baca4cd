/*
 * A nib static text, matched by signature "stxt" and its number.
 */
#pragma once

#include "ui/CControl.h"

class CStatic : public CControl {
public:
    CStatic(CWindow* owner, long number) : CControl(owner, ControlSignature("stxt"), number) {}
    ~CStatic() override = default;
};
