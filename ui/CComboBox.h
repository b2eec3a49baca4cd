/*
 * A nib pop-up menu, matched by signature "popb" and its number.
 */
#pragma once

#include "ui/CControl.h"

class CComboBox : public CControl {
public:
    CComboBox(CWindow* owner, long number) : CControl(owner, ControlSignature("popb"), number) {}
    ~CComboBox() override = default;
};
