#include "app/FirmwareResource.h"

#include <CoreFoundation/CoreFoundation.h>

#include <openssl/evp.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>

#include "deviceapi/ZxVersion.h"
#include "foundation/ZRString.h"

unsigned char resourceGeneral[kResourceBufferSize];

namespace {

// The resource's one name; its digest lies beside it under this name plus
// kDigestSuffix.
constexpr const char* kResourceFile = "kv30_v101.bin";
constexpr const char* kDigestSuffix = ".sha256";
constexpr int kVersionDigits = 7;  // the header's bytes before the build character
constexpr int kDigestSize = 32;
// The digest file: the hexadecimal SHA-256 of the resource, then at most
// white space.
constexpr int kDigestFileMax = 256;

unsigned char digit(unsigned char byte) { return static_cast<unsigned char>(byte - 48); }

// Start-up ends on a refused resource, so each refusal says why on stderr.
void refuse(const std::string& why) { std::fprintf(stderr, "firmware resource %s: %s\n", kResourceFile, why.c_str()); }

// The version bytes (all but the build character) are digits; anything else
// would make a version out of arbitrary bytes.
bool isVersionHeader(const unsigned char* header) {
    for (int i = 0; i < kVersionDigits; ++i) {
        if (header[i] < '0' || header[i] > '9') return false;
    }
    return true;
}

enum class Read { Ok, Missing, Failed };

// Reads the resource of the main bundle into buffer and says where it lies;
// why says what failed.
Read readResource(unsigned char* buffer, CFIndex size, CFIndex& got, std::string& path, std::string& why) {
    CFStringRef name = CFStringCreateWithCString(kCFAllocatorDefault, kResourceFile, kCFStringEncodingUTF8);
    CFURLRef url = CFBundleCopyResourceURL(CFBundleGetMainBundle(), name, nullptr, nullptr);
    CFRelease(name);
    if (url == nullptr) return Read::Missing;
    UInt8 where[PATH_MAX];
    if (CFURLGetFileSystemRepresentation(url, true, where, sizeof where)) path = reinterpret_cast<char*>(where);
    CFReadStreamRef stream = CFReadStreamCreateWithFile(kCFAllocatorDefault, url);
    CFRelease(url);
    if (stream == nullptr || path.empty()) {
        if (stream != nullptr) CFRelease(stream);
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

// Reads the digest file at path, never through a link: the build writes a
// plain file, so a link, wherever it points, has been put there by someone else.
bool readDigestFile(const std::string& path, unsigned char* text, CFIndex size, CFIndex& got, std::string& why) {
    int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT)
            why = "is missing";
        else if (errno == ELOOP)
            why = "is a symbolic link";
        else
            why = "is unreadable: " + std::string(std::strerror(errno));
        return false;
    }
    struct stat st;
    ssize_t n = -1;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        why = "is unreadable: not a regular file";
    } else if ((n = read(fd, text, static_cast<size_t>(size))) < 0) {
        why = "is unreadable: " + std::string(std::strerror(errno));
    }
    close(fd);
    got = n;
    return n >= 0;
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

// The build always writes the digest beside the resource, so a bundle
// without a readable one has been tampered with just as one that differs.
bool matchesBundledDigest(const std::string& resourcePath, const unsigned char* data, CFIndex length) {
    const std::string digestFile = std::string(kResourceFile) + kDigestSuffix;
    unsigned char text[kDigestFileMax];
    CFIndex got = 0;
    std::string why;
    if (!readDigestFile(resourcePath + kDigestSuffix, text, sizeof text, got, why)) {
        refuse("its digest " + digestFile + " " + why);
        return false;
    }
    unsigned char expected[kDigestSize];
    if (got == static_cast<CFIndex>(sizeof text) || !parseDigest(text, got, expected)) {
        refuse("its digest " + digestFile + " is unreadable");
        return false;
    }
    unsigned char actual[kDigestSize];
    unsigned int size = 0;
    if (EVP_Digest(data, static_cast<size_t>(length), actual, &size, EVP_sha256(), nullptr) != 1 ||
        size != kDigestSize || std::memcmp(actual, expected, kDigestSize) != 0) {
        refuse("does not match its digest " + digestFile);
        return false;
    }
    return true;
}

}  // namespace

unsigned char* loadSingleBinResource() {
    CFIndex got = 0;
    std::string path;
    std::string why;
    Read read = readResource(resourceGeneral, kResourceBufferSize, got, path, why);
    if (read == Read::Missing) {
        refuse("not found in the application bundle");
        return nullptr;
    }
    if (read == Read::Failed) {
        refuse(why);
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
    if (!matchesBundledDigest(path, resourceGeneral, got)) return nullptr;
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
