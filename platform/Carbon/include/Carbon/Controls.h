// Stand-in for the Control Manager: controls found by ID in their window,
// their visibility, enabled state, text and 16-bit value range. Every call
// may be made from any thread; the front draws what they leave.
#pragma once

#include <Carbon/CarbonTypes.h>

typedef SInt16 ControlPartCode;

enum {
  kControlEntireControlPart = 0,
  kControlStaticTextTextTag = 0x74657874,  // 'text'
  kControlEditTextTextTag = 0x74657874,
};

CF_EXTERN_C_BEGIN

// errUnknownControl and a null control when the window holds no such ID.
OSStatus GetControlByID(WindowRef inWindow, const ControlID* inID, ControlRef* outControl);

void ShowControl(ControlRef inControl);
void HideControl(ControlRef inControl);
OSStatus EnableControl(ControlRef inControl);
OSStatus DisableControl(ControlRef inControl);

// Only the "text" tag is kept: the bytes as given, without a terminator.
OSStatus SetControlData(ControlRef inControl, ControlPartCode inPart, ResType inTagName,
                        Size inSize, const void* inData);
// Copies at most inBufferSize bytes and reports the whole size; a null
// buffer only asks for the size.
OSStatus GetControlData(ControlRef inControl, ControlPartCode inPart, ResType inTagName,
                        Size inBufferSize, void* inBuffer, Size* outActualSize);

// The value is kept inside minimum..maximum whenever the range is not empty.
void SetControlMinimum(ControlRef inControl, SInt16 inMinimum);
void SetControlMaximum(ControlRef inControl, SInt16 inMaximum);
void SetControlValue(ControlRef inControl, SInt16 inValue);
SInt16 GetControlMinimum(ControlRef inControl);
SInt16 GetControlMaximum(ControlRef inControl);
SInt16 GetControlValue(ControlRef inControl);

// Asks the front to draw the window's controls as they now stand.
void DrawControls(WindowRef window);

CF_EXTERN_C_END
