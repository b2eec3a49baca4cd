// Runs from inside its own application bundle, so the main bundle's resource
// folder is the test's to fill.
#include "app/FWUpdater.h"
#include "app/FirmwareResource.h"
#include "support/OutputCapture.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Goes two levels up from the executable, so /b/Contents/MacOS/test leads to
// /b/Contents/Resources. readlink does not terminate its result; the zeroed array and the byte
// held back do that. An empty path means the link could not be read.
fs::path resourceFile() {
    char exe[PATH_MAX] = {0};
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0) return {};
    return fs::path(exe).parent_path().parent_path() / "Resources" / "kv30_v101.bin";
}

// The header, then the image bytes (block n filled with n), then extra bytes.
std::vector<unsigned char> makeResource(const char* header, size_t total = kZXFirmwareResourceSize) {
    // Bytes past the firmware resource size keep the 0xEE filler, which sets them apart from image
    // data. header must supply eight bytes.
    std::vector<unsigned char> bytes(total, 0xEE);
    std::memcpy(bytes.data(), header, 8);
    // Byte 8 belongs to block 0 and byte 72 to block 1. The 6152-byte resource has 6144 image
    // bytes, so the blocks run from 0 to 95 and the cast never wraps.
    for (size_t i = 8; i < total && i < kZXFirmwareResourceSize; ++i)
        bytes[i] = static_cast<unsigned char>((i - 8) / 64);
    return bytes;
}

class Resource : public ::testing::Test {
protected:
    void SetUp() override {
        // The folder must exist first, because the directory iterator in clearResources() throws
        // on a missing one.
        fs::create_directories(resourceFile().parent_path());
        clearResources();
    }
    void TearDown() override { clearResources(); }

    // Loads the resource with a watchdog, so that a blocking open fails the test.
    static std::string loadWithStderr(bool loads = false) {
        kv30test::OutputCapture stderrLines(STDERR_FILENO);
        // Opening a FIFO that has no writer can block forever; the alarm's default action then
        // ends the process. It is cancelled as soon as the load returns.
        alarm(10);
        // EXPECT rather than ASSERT, because ASSERT cannot be used in a function that returns a
        // value.
        EXPECT_EQ(loadSingleBinResource(), loads ? resourceGeneral : nullptr);
        alarm(0);
        return stderrLines.text();
    }
    static void writeText(const std::string& path, const std::string& text) {
        std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    }
    // Empties the whole folder: resource, digest and whatever a case left beside them. remove_all
    // deletes a symbolic link itself and not its target, so loops and dangling links are no
    // obstacle.
    static void clearResources() {
        for (const auto& entry : fs::directory_iterator(resourceFile().parent_path())) fs::remove_all(entry.path());
    }
    // The resource with the digest the build writes beside it.
    void install(const std::vector<unsigned char>& bytes) { install(bytes, bytes.size()); }
    // digested may be smaller than the file, for a digest that covers only the first part; it must
    // not exceed bytes.size().
    void install(const std::vector<unsigned char>& bytes, std::size_t digested) {
        installWithoutDigest(bytes);
        writeText(digestFile(), hexDigest(bytes.data(), digested) + "\n");
    }
    // Replaces the resource but leaves an existing digest file alone, so callers can pair bytes
    // with a digest that does not belong to them.
    static void installWithoutDigest(const std::vector<unsigned char>& bytes) {
        std::ofstream out(resourceFile(), std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    static std::string digestFile() { return resourceFile().string() + ".sha256"; }
    static std::string hexDigest(const unsigned char* data, std::size_t size) {
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        EVP_Digest(data, size, digest, &length, EVP_sha256(), nullptr);
        std::string hex;
        // Two hex digits and the terminator. A SHA-256 digest of 32 bytes thus gives 64 lowercase
        // characters.
        char pair[3];
        for (unsigned int i = 0; i < length; ++i) {
            std::snprintf(pair, sizeof pair, "%02x", digest[i]);
            hex += pair;
        }
        return hex;
    }
};

TEST_F(Resource, FileVersionTexts) {
    struct Case {
        const char* header;
        const char* text;
    };
    // The header reads as one digit major, two digits minor, one digit release, three digits build
    // and a build character. "1022015B" splits into 1, 02, 2, 015 and B, giving 1.02b15 (kB).
    // Release digit 4 adds no suffix, while 0 and 7 give d, 1 gives a, 2 gives b and 3 gives rc.
    const Case cases[] = {
        {"1014000A", "1.01 (kA)"},
        {"1022015B", "1.02b15 (kB)"},
        {"1017000A", "1.01d0 (kA)"},
        {"2000123Z", "2.00d123 (kZ)"},
        {"1013007C", "1.01rc7 (kC)"},
        {"1011000A", "1.01a0 (kA)"},
    };
    for (const Case& c : cases) {
        install(makeResource(c.header));
        char out[1024];
        // The filler shows that the text is terminated by the call and not by luck.
        std::memset(out, 'x', sizeof out);
        EXPECT_TRUE(initFileversion(out)) << c.header;
        EXPECT_STREQ(out, c.text) << c.header;
    }
}

TEST_F(Resource, BuildCharacterZeroLeavesNothingAfterK) {
    std::vector<unsigned char> bytes = makeResource("1014000A");
    // A zero here ends the string early, yet the closing bracket must still appear.
    bytes[7] = 0;
    install(bytes);
    char out[1024];
    ASSERT_TRUE(initFileversion(out));
    EXPECT_STREQ(out, "1.01 (k)");
}

TEST_F(Resource, MissingOrShortResourceIsUnreadable) {
    char out[1024];
    // Filled first, so the "1.00" checked below must have been written by the failing call.
    std::memset(out, 'x', sizeof out);
    {
        kv30test::OutputCapture stderrLines(STDERR_FILENO);
        EXPECT_FALSE(initFileversion(out));
        EXPECT_EQ(stderrLines.text(), "firmware resource kv30_v101.bin: not found in the application bundle\n");
    }
    EXPECT_STREQ(out, "1.00");

    // One byte short is the closest miss; its digest matches, so only the length can be the reason
    // for refusal.
    install(makeResource("1014000A", kZXFirmwareResourceSize - 1));
    EXPECT_EQ(loadWithStderr(), "firmware resource kv30_v101.bin is too short: 6151 of 6152 bytes\n");
    EXPECT_FALSE(initFileversion(out));
}

// SHA-256 of makeResource("1014000A"), worked out apart from the updater.
constexpr const char* kGoodDigest = "551854dfb12ed2b5a44a5e2d0548c2a256802566f5f6439647c14f3931fb3648";

// What the bundle may hold that is no firmware resource to flash: each is
// refused with one line that says why, and nothing is loaded.
TEST_F(Resource, BadResourcesAreRefusedWithOneLine) {
    // make changes the files on disk, starting from a good resource without a digest, and line is
    // the rest of the expected message after the common prefix.
    struct Case {
        const char* name;
        std::function<void()> make;
        const char* line;
    };
    const std::string prefix = "firmware resource kv30_v101.bin";
    const std::string digest = digestFile();
    // Lies in the resource folder too, so clearResources() removes it between cases.
    const std::string elsewhere = resourceFile().string() + ".elsewhere";
    // A link, wherever it points, is not the plain file the build writes.
    const char* const kLink = ": its digest kv30_v101.bin.sha256 is a symbolic link\n";
    // The header cases use install(), which writes a matching digest, so the header alone is at
    // fault. The other file cases set up the digest themselves or leave it out on purpose.
    const Case cases[] = {
        {"a FIFO",
         [] {
             // The good resource is already in place, and mkfifo fails on an existing path.
             fs::remove(resourceFile());
             ASSERT_EQ(mkfifo(resourceFile().c_str(), 0600), 0);
         },
         ": not a regular file\n"},
        {"a directory",
         [] {
             fs::remove(resourceFile());
             fs::create_directory(resourceFile());
         },
         ": Is a directory\n"},
        {"letters", [this] { install(makeResource("ABCDEFGH")); }, ": its header is not a version\n"},
        {"all zero", [this] { install(makeResource("\0\0\0\0\0\0\0\0")); }, ": its header is not a version\n"},
        {"a letter among the digits", [this] { install(makeResource("101400A0")); }, ": its header is not a version\n"},
        {"a digit past 9", [this] { install(makeResource("1014:00A")); }, ": its header is not a version\n"},
        {"a digit below 0", [this] { install(makeResource("/014000A")); }, ": its header is not a version\n"},
        {"a flipped image byte",
         [&] {
             std::vector<unsigned char> bytes = makeResource("1014000A");
             // Byte 3000 of the image lies in block 46, so flipping the lowest bit turns 46 into
             // 47. The length and header stay valid, and only the digest can tell.
             bytes[8 + 3000] ^= 0x01;
             installWithoutDigest(bytes);
             writeText(digest, std::string(kGoodDigest) + "\n");
         },
         ": does not match its digest kv30_v101.bin.sha256\n"},
        {"another header under the same digest",
         [&] {
             // This header has the form of a version, so it passes that check; the refusal shows
             // that the digest covers the header as well as the image.
             installWithoutDigest(makeResource("9999999A"));
             writeText(digest, std::string(kGoodDigest) + "\n");
         },
         ": does not match its digest kv30_v101.bin.sha256\n"},
        {"a digest that differs in its last digit",
         [&] {
             std::string other = kGoodDigest;
             // The good digest ends in 8, so 9 is sure to differ while the length and characters
             // stay valid.
             other.back() = '9';
             writeText(digest, other + "\n");
         },
         ": does not match its digest kv30_v101.bin.sha256\n"},
        {"a digest one digit short", [&] { writeText(digest, std::string(kGoodDigest).substr(1) + "\n"); },
         ": its digest kv30_v101.bin.sha256 is unreadable\n"},
        {"a digest with more after it", [&] { writeText(digest, std::string(kGoodDigest) + " x\n"); },
         ": its digest kv30_v101.bin.sha256 is unreadable\n"},
        {"a digest that is a FIFO", [&] { ASSERT_EQ(mkfifo(digest.c_str(), 0600), 0); },
         ": its digest kv30_v101.bin.sha256 is unreadable: not a regular file\n"},
        {"a digest that is a directory", [&] { fs::create_directory(digest); },
         ": its digest kv30_v101.bin.sha256 is unreadable: not a regular file\n"},
        {"no digest", [] {}, ": its digest kv30_v101.bin.sha256 is missing\n"},
        {"a flipped image byte and no digest",
         [&] {
             // With the digest absent, the altered image is not what gets reported: the missing
             // digest is the reason given.
             std::vector<unsigned char> bytes = makeResource("1014000A");
             bytes[8 + 3000] ^= 0x01;
             installWithoutDigest(bytes);
         },
         ": its digest kv30_v101.bin.sha256 is missing\n"},
        {"a dangling link", [&] { fs::create_symlink(elsewhere, digest); }, kLink},
        {"a link loop", [&] { fs::create_symlink(digest, digest); }, kLink},
        {"a link to an unreadable file",
         [&] {
             writeText(elsewhere, std::string(kGoodDigest) + "\n");
             // The expected line speaks of the link and not of permissions, so the link must be
             // noticed before its target is read.
             fs::permissions(elsewhere, fs::perms::none);
             fs::create_symlink(elsewhere, digest);
         },
         kLink},
        {"a link to the right digest",
         [&] {
             // Even a correct digest is refused when it is reached through a link.
             writeText(elsewhere, std::string(kGoodDigest) + "\n");
             fs::create_symlink(elsewhere, digest);
         },
         kLink},
    };
    for (const Case& c : cases) {
        // The order matters: clear what the last case left, install a good resource, then let the
        // case spoil it.
        clearResources();
        installWithoutDigest(makeResource("1014000A"));
        c.make();
        EXPECT_EQ(loadWithStderr(), prefix + c.line) << c.name;
        char out[1024];
        // Loads a second time through the version text, so both entry points must refuse the same
        // files.
        EXPECT_FALSE(initFileversion(out)) << c.name;
    }
    clearResources();
}

TEST_F(Resource, ResourceMatchingItsDigestLoads) {
    const std::string digest = resourceFile().string() + ".sha256";
    std::string upper = kGoodDigest;
    for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    // The digest may end with or without a newline and may be in upper case. The first two texts
    // repeat kGoodDigest literally.
    for (const char* text : {"551854dfb12ed2b5a44a5e2d0548c2a256802566f5f6439647c14f3931fb3648\n",
                             "551854dfb12ed2b5a44a5e2d0548c2a256802566f5f6439647c14f3931fb3648",
                             upper.c_str()}) {
        clearResources();
        installWithoutDigest(makeResource("1014000A"));
        writeText(digest, text);
        // Passing true expects the loaded buffer back, and the empty text means a good load prints
        // nothing.
        EXPECT_EQ(loadWithStderr(true), "") << text;
        char out[1024];
        EXPECT_TRUE(initFileversion(out)) << text;
        EXPECT_STREQ(out, "1.01 (kA)");
    }
    clearResources();
}

TEST_F(Resource, LongResourceReadsAtMostTheBuffer) {
    // The file is 100 bytes longer than the buffer that receives it.
    std::vector<unsigned char> bytes = makeResource("1014000A", kResourceBufferSize + 100);
    install(bytes, kResourceBufferSize);  // what is past the buffer is never read, nor digested
    // Earlier tests load into the same global buffer; clearing it means the comparison can only
    // pass on bytes read now.
    std::memset(resourceGeneral, 0, sizeof resourceGeneral);
    ASSERT_EQ(loadSingleBinResource(), resourceGeneral);
    EXPECT_EQ(std::memcmp(resourceGeneral, bytes.data(), kResourceBufferSize), 0);
    EXPECT_EQ(loadBinResource(0x0208), resourceGeneral);
}

// Points the updater at an image array inside the fixture, so tests can inspect what loadRom()
// writes. The image, length and version start with recognisable values, which makes both a change
// and the lack of one visible.
class Rom : public ::testing::Test {
protected:
    FWUpdater updater;  // no nib in this bundle: a window-less application object
    unsigned char image[kZXFirmwareImageSize];
    void SetUp() override {
        std::memset(image, 0x5A, sizeof image);
        updater.mImage = image;
        updater.mImageLength = kZXFirmwareImageSize;
        updater.mImageVersion.major = 9;
    }
    bool allZero() const {
        for (unsigned char b : image) {
            if (b != 0) return false;
        }
        return true;
    }
};

TEST_F(Rom, NullOrEmptyDataClearsTheImage) {
    EXPECT_FALSE(updater.loadRom(nullptr));
    EXPECT_EQ(updater.mImageLength, 0);
    EXPECT_TRUE(allZero());
    EXPECT_EQ(updater.mImageVersion.major, 9) << "the version is left as it was";

    // The first call zeroed the image, so it is filled again to give the second call something to
    // clear.
    std::memset(image, 0x5A, sizeof image);
    std::vector<unsigned char> bytes = makeResource("1014000A");
    // A zero first byte counts as empty data, even though the rest of the header and the image are
    // intact.
    bytes[0] = 0;
    EXPECT_FALSE(updater.loadRom(bytes.data()));
    EXPECT_EQ(updater.mImageLength, 0);
    EXPECT_TRUE(allZero());
}

TEST_F(Rom, LoadsImageAndVersion) {
    // loadRom() receives a bare pointer and no length, so the 50 bytes behind the resource must
    // not find their way into the image length.
    std::vector<unsigned char> bytes = makeResource("1022015B", kZXFirmwareResourceSize + 50);
    ASSERT_TRUE(updater.loadRom(bytes.data()));
    EXPECT_EQ(updater.mImageLength, kZXFirmwareImageSize);
    // The image starts after the eight header bytes, which are not copied with it.
    EXPECT_EQ(std::memcmp(image, bytes.data() + 8, kZXFirmwareImageSize), 0);
    EXPECT_EQ(updater.mImageVersion.major, 1);
    EXPECT_EQ(updater.mImageVersion.minor, 2);
    EXPECT_EQ(updater.mImageVersion.release, 2);
    EXPECT_EQ(updater.mImageVersion.build, 15);
    EXPECT_EQ(updater.mImageVersion.buildChar, 'B');
}

TEST_F(Rom, DownloadWithoutDeviceSendsNothing) {
    unsigned char buffer[kZXFirmwareImageSize];
    // The pattern lets the check below see whether the failed download touched the start of the
    // caller's buffer.
    std::memset(buffer, 0x11, sizeof buffer);
    EXPECT_FALSE(updater.downloadFirmware(buffer));
    EXPECT_EQ(buffer[0], 0x11);
    EXPECT_FALSE(updater.verifyFirmware(false)) << "no device";
}

TEST(VersionStrings, UpdaterForms) {
    struct Case {
        // A function pointer lets one table drive both text formats.
        int (*form)(ZxVersion&);
        int major, minor, release, build;
        const char* text;
    };
    // The MERILO form pads the minor number to two digits and leaves out the suffix for release 4,
    // so 1, 5, 4 gives 1.05, while release 2 with build 3 gives 1.05b3. The ZANDREX form joins the
    // plain numbers with dots.
    const Case cases[] = {
        {FWMakeVersionStringMERILO, 1, 5, 4, 0, "1.05"},
        {FWMakeVersionStringMERILO, 1, 5, 2, 3, "1.05b3"},
        {FWMakeVersionStringZANDREX, 1, 2, 3, 0, "1.2.3"},
    };
    for (const Case& c : cases) {
        ZxVersion v{};
        v.major = c.major;
        v.minor = c.minor;
        v.release = c.release;
        v.build = c.build;
        // The return value is the length of the text without its terminator.
        EXPECT_EQ(c.form(v), static_cast<int>(std::strlen(c.text))) << c.text;
        EXPECT_STREQ(v.text, c.text);
    }
}

}  // namespace
