#include "app/FirmwareResource.h"

#include <CoreFoundation/CoreFoundation.h>

#include <openssl/evp.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "deviceapi/ZxVersion.h"
#include "foundation/ZRString.h"

unsigned char resourceGeneral[kResourceBufferSize];

namespace {

constexpr const char* kResourceFile = "kv30_v101.bin";
constexpr int kVersionDigits = 7;  // the header's bytes before the build character
constexpr int kDigestSize = 32;
// The digest file: the hexadecimal SHA-256 of the resource, then at most
// white space.
constexpr int kDigestFileMax = 256;

unsigned char digit(unsigned char byte) { return static_cast<unsigned char>(byte - 48); }

// Start-up ends on a refused resource, so each refusal says why on stderr.
void refuse(const char* why) { std::fprintf(stderr, "firmware resource %s: %s\n", kResourceFile, why); }

// The version bytes (all but the build character) are digits; anything else
// would make a version out of arbitrary bytes.
bool isVersionHeader(const unsigned char* header) {
    for (int i = 0; i < kVersionDigits; ++i) {
        if (header[i] < '0' || header[i] > '9') return false;
    }
    return true;
}

enum class Read { Ok, Missing, Failed };

// Reads one resource of the main bundle into buffer; why says what failed.
Read readResource(CFStringRef name, CFStringRef type, unsigned char* buffer, CFIndex size, CFIndex& got,
                  std::string& why) {
    CFURLRef url = CFBundleCopyResourceURL(CFBundleGetMainBundle(), name, type, nullptr);
    if (url == nullptr) return Read::Missing;
    CFReadStreamRef stream = CFReadStreamCreateWithFile(kCFAllocatorDefault, url);
    CFRelease(url);
    if (stream == nullptr) {
        why = "cannot be opened";
        return Read::Failed;
    }
    Read result = Read::Ok;
    if (!CFReadStreamOpen(stream) || (got = CFReadStreamRead(stream, buffer, size)) < 0) {
        CFStreamError error = CFReadStreamGetError(stream);
        why = error.error == EINVAL ? "not a regular file" : std::strerror(error.error);
        result = Read::Failed;
    }
    CFReadStreamClose(stream);
    CFRelease(stream);
    return result;
}

bool parseDigest(const unsigned char* text, CFIndex length, unsigned char* digest) {
    if (length < 2 * kDigestSize) return false;
    for (int i = 0; i < kDigestSize; ++i) {
        unsigned int byte = 0;
        char pair[3] = {static_cast<char>(text[2 * i]), static_cast<char>(text[2 * i + 1]), 0};
        if (!std::isxdigit(text[2 * i]) || !std::isxdigit(text[2 * i + 1]) || std::sscanf(pair, "%2x", &byte) != 1)
            return false;
        digest[i] = static_cast<unsigned char>(byte);
    }
    for (CFIndex i = 2 * kDigestSize; i < length; ++i) {
        if (!std::isspace(text[i])) return false;
    }
    return true;
}

// A bundle carries the digest its build wrote beside the resource; without
// one there is nothing to compare.
bool matchesBundledDigest(const unsigned char* data, CFIndex length) {
    unsigned char text[kDigestFileMax];
    CFIndex got = 0;
    std::string why;
    Read read = readResource(CFSTR("kv30_v101.bin"), CFSTR("sha256"), text, sizeof text, got, why);
    if (read == Read::Missing) return true;
    unsigned char expected[kDigestSize];
    if (read == Read::Failed || got == static_cast<CFIndex>(sizeof text) || !parseDigest(text, got, expected)) {
        refuse(("its digest kv30_v101.bin.sha256 is unreadable" + (why.empty() ? "" : ": " + why)).c_str());
        return false;
    }
    unsigned char actual[kDigestSize];
    unsigned int size = 0;
    if (EVP_Digest(data, static_cast<size_t>(length), actual, &size, EVP_sha256(), nullptr) != 1 ||
        size != kDigestSize || std::memcmp(actual, expected, kDigestSize) != 0) {
        refuse("does not match its digest kv30_v101.bin.sha256");
        return false;
    }
    return true;
}

}  // namespace

unsigned char* loadSingleBinResource() {
    CFIndex got = 0;
    std::string why;
    Read read = readResource(CFSTR("kv30_v101"), CFSTR("bin"), resourceGeneral, kResourceBufferSize, got, why);
    if (read == Read::Missing) {
        refuse("not found in the application bundle");
        return nullptr;
    }
    if (read == Read::Failed) {
        refuse(why.c_str());
        return nullptr;
    }
    // A short file would leave the image's tail to whatever an earlier read held.
    if (got < CFIndex{kZXFirmwareResourceSize}) {
        std::fprintf(stderr, "firmware resource %s is too short: %ld of %u bytes\n", kResourceFile,
                     static_cast<long>(got), kZXFirmwareResourceSize);
        return nullptr;
    }
    if (!isVersionHeader(resourceGeneral)) {
        refuse("its header is not a version");
        return nullptr;
    }
    if (!matchesBundledDigest(resourceGeneral, got)) return nullptr;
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
