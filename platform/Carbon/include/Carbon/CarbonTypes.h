// Stand-in for the HIToolbox base types: Pascal strings, the opaque window
// and control references, control IDs and the result codes this toolkit
// returns. Only what the system calls is declared.
#pragma once

#include <CoreFoundation/CoreFoundation.h>
#include <CoreGraphics/CoreGraphics.h>

typedef unsigned char Str255[256];
typedef const unsigned char* ConstStr255Param;

typedef long Size;
typedef unsigned long ItemCount;
typedef unsigned long ByteCount;
typedef UInt32 FourCharCode;
typedef FourCharCode ResType;

typedef struct OpaqueWindowPtr* WindowRef;
typedef struct OpaqueControlRef* ControlRef;
typedef ControlRef HIViewRef;

typedef struct ControlID {
  OSType signature;
  SInt32 id;
} ControlID;

enum {
  noErr = 0,
  paramErr = -50,
  eventNotHandledErr = -9874,
  eventParameterNotFoundErr = -9870,
  errDataNotSupported = -30583,
  errUnknownControl = -30584,
  kIBCarbonRuntimeCantFindNibFile = -10960,
  kIBCarbonRuntimeObjectNotOfRequestedType = -10961,
  kIBCarbonRuntimeCantFindObject = -10962,
};
