// Stand-in for CFBundle: the main bundle and its resource look-up. The main
// bundle is the X.app folder around the running executable
// (X.app/Contents/MacOS/X); resources live in X.app/Contents/Resources.
// No localisations, no Info.plist, no other bundles.
#pragma once

#include <CoreFoundation/CFBase.h>
#include <CoreFoundation/CFURL.h>

typedef struct CFOpaqueBundle* CFBundleRef;

CF_EXTERN_C_BEGIN

CFTypeID CFBundleGetTypeID(void);
// Never null and never freed; without a bundle around the executable every
// resource look-up finds nothing.
CFBundleRef CFBundleGetMainBundle(void);
// The URL of Resources/[subDirName/]name[.type] when that file exists, else
// null. The caller releases the URL. Names that climb out of the resource
// folder ("..", "/") find nothing.
CFURLRef CFBundleCopyResourceURL(CFBundleRef bundle, CFStringRef resourceName,
                                 CFStringRef resourceType, CFStringRef subDirName);

CF_EXTERN_C_END
