/*
 * Sets a progress bar's range and position, both cut to 16 bits, so values must stay within 32767.
 */
#include "ui/CProgressCtrl.h"

void CProgressCtrl::SetRange(int minimum, int maximum) {
    if (!init()) return;
    SetControlMinimum(mControl, static_cast<SInt16>(minimum));
    SetControlMaximum(mControl, static_cast<SInt16>(maximum));
}

void CProgressCtrl::SetPos(int position) {
    if (!init()) return;
    SetControlValue(mControl, static_cast<SInt16>(position));
}
