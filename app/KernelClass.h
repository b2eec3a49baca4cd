// Which kernel class of the driver this system and driver publish devices
// under: the "Tiger" subclass only on kernel release 8 with a driver that is
// not of major version 1.
#pragma once

#include <sys/utsname.h>

#include "deviceapi/DeviceRegistry.h"

constexpr const char* kDriverPropertyList = "/System/Library/Extensions/MERILO_KV30.kext/Contents/Info.plist";

[[nodiscard]] int getMajorVersionFromPList(const char* path);

// identify stands for uname, so that tests can give the kernel release.
void chooseKernelClassName(GUID& className, int (*identify)(struct utsname*) = uname);
