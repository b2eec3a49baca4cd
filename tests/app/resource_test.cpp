// Runs from inside its own application bundle, so the main bundle's resource
// folder is the test's to fill.
#include "app/FWUpdater.h"
#include "app/FirmwareResource.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

fs::path resourceFile() {
    char exe[PATH_MAX] = {0};
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0) return {};
    return fs::path(exe).parent_path().parent_path() / "Resources" / "kv30_v101.bin";
}

// The header, then the image bytes (block n filled with n), then extra bytes.
std::vector<unsigned char> makeResource(const char* header, size_t total = kZXFirmwareResourceSize) {
    std::vector<unsigned char> bytes(total, 0xEE);
    std::memcpy(bytes.data(), header, 8);
    for (size_t i = 8; i < total && i < kZXFirmwareResourceSize; ++i)
        bytes[i] = static_cast<unsigned char>((i - 8) / 64);
    return bytes;
}

class Resource : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(resourceFile().parent_path());
        fs::remove(resourceFile());
    }
    void TearDown() override { fs::remove(resourceFile()); }

    void install(const std::vector<unsigned char>& bytes) {
        std::ofstream out(resourceFile(), std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
};

TEST_F(Resource, FileVersionTexts) {
    struct Case {
        const char* header;
        const char* text;
    };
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
        std::memset(out, 'x', sizeof out);
        EXPECT_TRUE(initFileversion(out)) << c.header;
        EXPECT_STREQ(out, c.text) << c.header;
    }
}

TEST_F(Resource, BuildCharacterZeroLeavesNothingAfterK) {
    std::vector<unsigned char> bytes = makeResource("1014000A");
    bytes[7] = 0;
    install(bytes);
    char out[1024];
    ASSERT_TRUE(initFileversion(out));
    EXPECT_STREQ(out, "1.01 (k)");
}

TEST_F(Resource, MissingOrShortResourceIsUnreadable) {
    char out[1024];
    std::memset(out, 'x', sizeof out);
    EXPECT_FALSE(initFileversion(out));
    EXPECT_STREQ(out, "1.00");
    EXPECT_EQ(loadSingleBinResource(), nullptr);

    install(makeResource("1014000A", kZXFirmwareResourceSize - 1));
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(loadSingleBinResource(), nullptr);
    std::fflush(stdout);
    std::string diag = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(diag.find("kv30_v101.bin"), std::string::npos) << diag;
    EXPECT_EQ(std::count(diag.begin(), diag.end(), '\n'), 1) << diag;
    EXPECT_FALSE(initFileversion(out));
}

TEST_F(Resource, LongResourceReadsAtMostTheBuffer) {
    std::vector<unsigned char> bytes = makeResource("1014000A", kResourceBufferSize + 100);
    install(bytes);
    std::memset(resourceGeneral, 0, sizeof resourceGeneral);
    ASSERT_EQ(loadSingleBinResource(), resourceGeneral);
    EXPECT_EQ(std::memcmp(resourceGeneral, bytes.data(), kResourceBufferSize), 0);
    EXPECT_EQ(loadBinResource(0x0208), resourceGeneral);
}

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

    std::memset(image, 0x5A, sizeof image);
    std::vector<unsigned char> bytes = makeResource("1014000A");
    bytes[0] = 0;
    EXPECT_FALSE(updater.loadRom(bytes.data()));
    EXPECT_EQ(updater.mImageLength, 0);
    EXPECT_TRUE(allZero());
}

TEST_F(Rom, LoadsImageAndVersion) {
    std::vector<unsigned char> bytes = makeResource("1022015B", kZXFirmwareResourceSize + 50);
    ASSERT_TRUE(updater.loadRom(bytes.data()));
    EXPECT_EQ(updater.mImageLength, kZXFirmwareImageSize);
    EXPECT_EQ(std::memcmp(image, bytes.data() + 8, kZXFirmwareImageSize), 0);
    EXPECT_EQ(updater.mImageVersion.major, 1);
    EXPECT_EQ(updater.mImageVersion.minor, 2);
    EXPECT_EQ(updater.mImageVersion.release, 2);
    EXPECT_EQ(updater.mImageVersion.build, 15);
    EXPECT_EQ(updater.mImageVersion.buildChar, 'B');
}

TEST_F(Rom, DownloadWithoutDeviceSendsNothing) {
    unsigned char buffer[kZXFirmwareImageSize];
    std::memset(buffer, 0x11, sizeof buffer);
    EXPECT_FALSE(updater.downloadFirmware(buffer));
    EXPECT_EQ(buffer[0], 0x11);
    EXPECT_FALSE(updater.verifyFirmware(false)) << "no device";
}

TEST(VersionStrings, UpdaterForms) {
    ZxVersion v{};
    v.major = 1;
    v.minor = 5;
    v.release = 4;
    EXPECT_EQ(FWMakeVersionStringMERILO(v), 4);
    EXPECT_STREQ(v.text, "1.05");
    v.release = 2;
    v.build = 3;
    FWMakeVersionStringMERILO(v);
    EXPECT_STREQ(v.text, "1.05b3");

    ZxVersion f{};
    f.major = 1;
    f.minor = 2;
    f.release = 3;
    EXPECT_EQ(FWMakeVersionStringZANDREX(f), 5);
    EXPECT_STREQ(f.text, "1.2.3");
}

}  // namespace
