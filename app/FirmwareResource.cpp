#include "app/FirmwareResource.h"

#include <CoreFoundation/CoreFoundation.h>

#include <cstdio>
#include <cstring>

#include "deviceapi/ZxVersion.h"
#include "foundation/ZRString.h"

unsigned char resourceGeneral[kResourceBufferSize];

namespace {

unsigned char digit(unsigned char byte) { return static_cast<unsigned char>(byte - 48); }

}  // namespace

unsigned char* loadSingleBinResource() {
    CFURLRef url = CFBundleCopyResourceURL(CFBundleGetMainBundle(), CFSTR("kv30_v101"), CFSTR("bin"), nullptr);
    if (url == nullptr) return nullptr;
    CFReadStreamRef stream = CFReadStreamCreateWithFile(kCFAllocatorDefault, url);
    if (stream == nullptr) {
        CFRelease(url);
        return nullptr;
    }
    if (!CFReadStreamOpen(stream)) {
        CFRelease(stream);
        CFRelease(url);
        return nullptr;
    }
    CFIndex got = CFReadStreamRead(stream, resourceGeneral, kResourceBufferSize);
    CFReadStreamClose(stream);
    CFRelease(stream);
    CFRelease(url);
    // A short file would leave the image's tail to whatever an earlier read held.
    if (got < CFIndex{kZXFirmwareResourceSize}) {
        std::printf("firmware resource kv30_v101.bin is too short: %ld of %u bytes\n", static_cast<long>(got),
                    kZXFirmwareResourceSize);
        return nullptr;
    }
    return resourceGeneral;
}

unsigned char* loadBinResource(int) { return loadSingleBinResource(); }

void versionFromHeader(const unsigned char* header, ZxVersion& version) {
    version.major = digit(header[0]);
    version.minor = 10 * digit(header[1]) + digit(header[2]);
    version.release = digit(header[3]);
    version.build = 100 * digit(header[4]) + 10 * digit(header[5]) + digit(header[6]);
    version.buildChar = static_cast<char>(header[7]);
}

bool initFileversion(char* out) {
    const unsigned char* resource = loadSingleBinResource();
    if (resource == nullptr) {
        std::strcpy(out, "1.00");
        return false;
    }
    ZxVersion version;
    std::memset(&version, 0, sizeof version);
    versionFromHeader(resource, version);
    FWMakeVersionStringMERILO(version);

    ZRString text(version.text);
    text += " (k";
    if (version.buildChar != '\0') text += version.buildChar;
    text += ")";
    std::memcpy(out, static_cast<const char*>(text), static_cast<size_t>(text.getLength()) + 1);
    return true;
}

int FWMakeVersionStringMERILO(ZxVersion& version) { return _zxapiMakeVersionString(version); }

int FWMakeVersionStringZANDREX(ZxVersion& version) { return _zxapiMakeVersionStringFirmware(version); }
