/*
 * Picks the driver's kernel class name from two facts, the kernel release and the major version in
 * the driver's property list, and writes it as text into a GUID.
 */
#include "app/KernelClass.h"

#include <Foundation/Foundation.h>

#include <cstdio>
#include <cstring>

namespace {
constexpr const char* kKernelClassFull = "ZRKernelDeviceMeriloKV30Tiger";
constexpr size_t kTigerSuffixLength = 5;
}  // namespace

// "1.4.2" gives 1; a missing file, a missing key or text without a leading number gives 0.
int getMajorVersionFromPList(const char* path) {
    char buffer[256];
    std::memset(buffer, 0, sizeof buffer);
    auto plist = NSDictionary::dictionaryWithContentsOfFile(NSString::stringWithCString(path));
    if (plist == nullptr) return 0;
    auto value = plist->objectForKey(NSString::stringWithCString("ZXModuleVersionString"));
    if (value == nullptr) return 0;
    if (!value->getCString(buffer, sizeof buffer, NSUTF8StringEncoding)) {
        // A longer text still counts by its first 255 characters.
        if (auto text = std::dynamic_pointer_cast<const NSString>(value)) {
            std::strncpy(buffer, text->UTF8String(), sizeof buffer - 1);
        }
    }
    int major = 0;
    int minor = 0;
    std::sscanf(buffer, "%d.%d", &major, &minor);
    return major;
}

void chooseKernelClassName(GUID& className, int (*identify)(struct utsname*)) {
    char name[256];
    std::snprintf(name, sizeof name, "%s", kKernelClassFull);

    struct utsname system;
    std::memset(&system, 0, sizeof system);
    identify(&system);
    // Only the first character counts: "8.11.0" matches, "19.6.0" does not.
    bool notRelease8 = system.release[0] != '8';

    int driverMajor = getMajorVersionFromPList(kDriverPropertyList);
    // Cutting five characters leaves "ZRKernelDeviceMeriloKV30". An unreadable property list gives
    // major 0, so on release 8 the suffix stays.
    if (notRelease8 || driverMajor == 1) {
        size_t length = std::strlen(name);
        if (length > kTigerSuffixLength) name[length - kTigerSuffixLength] = '\0';
    }
    std::memset(&className, 0, sizeof className);
    std::memcpy(&className, name, std::strlen(name) + 1);
}
