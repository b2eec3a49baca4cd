// Stand-in for the Control Manager calls: each change is made under the
// model lock and reported to the front only when the drawn state changed.
#include <algorithm>
#include <cstring>
#include <utility>

#include "Front.h"

namespace carbon {
namespace {

// Keeps the value inside a non-empty range, as the platform does.
void pin(ControlState& s) {
  // An empty range (minimum above maximum) leaves the value alone, so a range can be moved in two
  // calls: from 0..100 with value 50, a minimum of 200 keeps 50, and a maximum of 300 then pins it
  // to 200.
  if (s.minimum <= s.maximum) s.value = s.value < s.minimum ? s.minimum : s.value > s.maximum ? s.maximum : s.value;
}

template <typename Field>
SInt16 read(ControlRef control, Field field) {
  // Null reads as 0, which a caller can't tell from a stored 0.
  if (!control) return 0;
  std::lock_guard<std::mutex> hold(modelLock());
  return control->state.*field;
}

// Sets the range's minimum or maximum, or the value, and keeps the value
// inside the range; a change of either is reported.
void setPinned(ControlRef control, int16_t ControlState::*field, SInt16 to) {
  changeControl(control, [&](ControlState& s) {
    // Both are saved before the write because pinning can move the value when only a limit was
    // set: at value 80, a maximum of 30 also makes the value 30. Setting 120 at the top of 0..100
    // is pinned back to 100 and reports nothing.
    SInt16 was = s.*field, value = s.value;
    s.*field = to;
    pin(s);
    return was != s.*field || value != s.value;
  });
}

}  // namespace

void setVisible(ControlRef control, bool visible) {
  // The exchange yields the old flag, so the lambda returns true only when visibility really
  // flips.
  changeControl(control, [&](ControlState& s) { return std::exchange(s.visible, visible) != visible; });
}

}  // namespace carbon

using carbon::ControlState;

OSStatus GetControlByID(WindowRef inWindow, const ControlID* inID, ControlRef* outControl) {
  if (!outControl) return paramErr;
  *outControl = nullptr;
  if (!inWindow || !inID) return paramErr;
  std::lock_guard<std::mutex> hold(carbon::modelLock());
  // The first match wins if two controls share an ID. The window keeps ownership of the control
  // handed out.
  for (const auto& c : inWindow->controls) {
    if (c->state.signature == inID->signature && c->state.id == inID->id) {
      *outControl = c.get();
      return noErr;
    }
  }
  return errUnknownControl;
}

void ShowControl(ControlRef inControl) { carbon::setVisible(inControl, true); }
void HideControl(ControlRef inControl) { carbon::setVisible(inControl, false); }

OSStatus EnableControl(ControlRef inControl) {
  if (!inControl) return paramErr;
  // True only if the control was disabled before.
  carbon::changeControl(inControl, [](ControlState& s) { return !std::exchange(s.enabled, true); });
  return noErr;
}

OSStatus DisableControl(ControlRef inControl) {
  if (!inControl) return paramErr;
  // The old flag is itself the answer here: true only if the control was enabled.
  carbon::changeControl(inControl, [](ControlState& s) { return std::exchange(s.enabled, false); });
  return noErr;
}

OSStatus SetControlData(ControlRef inControl, ControlPartCode, ResType inTagName, Size inSize,
                        const void* inData) {
  // Null data is accepted only with size 0, which sets an empty text.
  if (!inControl || inSize < 0 || (inSize > 0 && !inData)) return paramErr;
  if (inTagName != kControlStaticTextTextTag) return errDataNotSupported;
  std::string text(static_cast<const char*>(inData), static_cast<std::size_t>(inSize));
  carbon::changeControl(inControl, [&](ControlState& s) {
    if (s.text == text) return false;
    // The swap leaves the old text in the local string, which is freed after the change is done.
    s.text.swap(text);
    return true;
  });
  return noErr;
}

OSStatus GetControlData(ControlRef inControl, ControlPartCode, ResType inTagName, Size inBufferSize,
                        void* inBuffer, Size* outActualSize) {
  if (!inControl || inBufferSize < 0) return paramErr;
  if (inTagName != kControlStaticTextTextTag) return errDataNotSupported;
  std::lock_guard<std::mutex> hold(carbon::modelLock());
  const std::string& text = inControl->state.text;
  // With an 11-byte text and a 4-byte buffer, 4 bytes are copied without a terminator and 11 is
  // reported, so a caller can detect the cut.
  if (inBuffer) std::memcpy(inBuffer, text.data(), std::min(text.size(), static_cast<std::size_t>(inBufferSize)));
  if (outActualSize) *outActualSize = static_cast<Size>(text.size());
  return noErr;
}

void SetControlMinimum(ControlRef inControl, SInt16 inMinimum) {
  carbon::setPinned(inControl, &ControlState::minimum, inMinimum);
}
void SetControlMaximum(ControlRef inControl, SInt16 inMaximum) {
  carbon::setPinned(inControl, &ControlState::maximum, inMaximum);
}
// Set the range first: 150 under a maximum of 100 is stored as 100, and raising the maximum later
// does not bring 150 back.
void SetControlValue(ControlRef inControl, SInt16 inValue) {
  carbon::setPinned(inControl, &ControlState::value, inValue);
}

SInt16 GetControlMinimum(ControlRef inControl) { return carbon::read(inControl, &ControlState::minimum); }
SInt16 GetControlMaximum(ControlRef inControl) { return carbon::read(inControl, &ControlState::maximum); }
SInt16 GetControlValue(ControlRef inControl) { return carbon::read(inControl, &ControlState::value); }

void DrawControls(WindowRef window) {
  // The window serves only as a null check; the redraw request does not name it.
  if (window) carbon::noteRedraw();
}
