// Stand-in for Interface Builder nib loading. A nib is the file
// <name>.nib in the main bundle's resources, in this toolkit's own XML
// format (see platform/Carbon/README.md). Menu bars are read and kept but
// never drawn.
#pragma once

#include <Carbon/CarbonTypes.h>

typedef struct OpaqueIBNibRef* IBNibRef;

CF_EXTERN_C_BEGIN

// kIBCarbonRuntimeCantFindNibFile when the nib is missing, unreadable or
// malformed; *outNibRef is then null.
OSStatus CreateNibReference(CFStringRef inNibName, IBNibRef* outNibRef);
// kIBCarbonRuntimeCantFindObject when the nib has no menu bar of that name.
OSStatus SetMenuBarFromNib(IBNibRef inNibRef, CFStringRef inName);
// The window is created hidden; kIBCarbonRuntimeCantFindObject (and a null
// window) when the nib has no window of that name.
OSStatus CreateWindowFromNib(IBNibRef inNibRef, CFStringRef inName, WindowRef* outWindow);
void DisposeNibReference(IBNibRef inNibRef);

CF_EXTERN_C_END
