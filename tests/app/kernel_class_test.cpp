/*
 * Checks how the kernel class name is chosen from the system release and the installed driver's
 * version. Each case builds a temporary root with one property list or none, points KV30_SYSROOT
 * at it and supplies a made-up release. One test looks at the chosen name, the other at the major
 * version read from the list. The release and the environment variable are process-wide, so cases
 * must run one after another.
 */
#include "app/KernelClass.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

namespace fs = std::filesystem;

namespace {

// fakeUname has no context parameter, so the release reaches it through this variable, which must
// be set before the call.
std::string gRelease;

int fakeUname(struct utsname* name) {
    std::memset(name, 0, sizeof *name);
    std::snprintf(name->sysname, sizeof name->sysname, "Darwin");
    std::snprintf(name->release, sizeof name->release, "%s", gRelease.c_str());
    return 0;
}

// A machine root of the test's own, with or without the driver's property list.
class DriverRoot {
public:
    explicit DriverRoot(const char* fixture) {
        char templ[] = "/tmp/kv30-kernelclass-XXXXXX";
        mRoot = mkdtemp(templ);
        if (fixture != nullptr) {
            // relative_path() drops the leading slash; joining an absolute path would discard
            // mRoot and point at the real system location.
            fs::path plist = mRoot / fs::path(kDriverPropertyList).relative_path();
            fs::create_directories(plist.parent_path());
            fs::copy_file(fs::path(FIXTURE_DIR) / fixture, plist);
        }
        setenv("KV30_SYSROOT", mRoot.c_str(), 1);
    }
    ~DriverRoot() {
        unsetenv("KV30_SYSROOT");
        fs::remove_all(mRoot);
    }

private:
    fs::path mRoot;
};

std::string chosenName(const char* release) {
    gRelease = release;
    GUID name;
    // The filler makes a missing terminator or stale bytes show up in the returned string.
    std::memset(&name, 'x', sizeof name);
    chooseKernelClassName(name, fakeUname);
    return std::string(name);
}

constexpr const char* kShort = "ZRKernelDeviceMeriloKV30";
constexpr const char* kTiger = "ZRKernelDeviceMeriloKV30Tiger";

TEST(KernelClass, ChoiceByReleaseAndDriverVersion) {
    struct Case {
        const char* release;
        const char* fixture;  // null: no driver property list
        const char* expected;
    };
    // With release 8.x the Tiger name is expected unless the list gives major version 1; a missing
    // or unreadable list counts as Tiger too. Other releases, and an empty one, expect the short
    // name whatever driver is there.
    const Case cases[] = {
        {"8.11.1", "driver-2.0.xml.plist", kTiger},
        {"8.11.1", "driver-2.0.binary.plist", kTiger},
        {"8.11.1", "driver-1.5.xml.plist", kShort},
        {"8.11.1", "driver-1.5.binary.plist", kShort},
        {"8.0.0", nullptr, kTiger},
        {"8.0.0", "driver-garbage.plist", kTiger},
        {"8.0.0", "driver-nokey.xml.plist", kTiger},
        {"8.0.0", "driver-letter.xml.plist", kTiger},
        {"8.0.0", "driver-3.xml.plist", kTiger},
        {"9.8.0", "driver-2.0.xml.plist", kShort},
        {"10.8.0", "driver-2.0.binary.plist", kShort},
        {"10.8.0", nullptr, kShort},
        {"", "driver-2.0.xml.plist", kShort},
    };
    for (const Case& c : cases) {
        DriverRoot root(c.fixture);
        EXPECT_EQ(chosenName(c.release), c.expected)
            << "release " << c.release << ", " << (c.fixture ? c.fixture : "no property list");
    }
}

TEST(KernelClass, MajorVersionFromPropertyList) {
    struct Case {
        const char* fixture;
        int major;
    };
    // Zero stands for no usable version, whether the list is missing, garbled, lacks the key or
    // holds a letter.
    const Case cases[] = {
        {"driver-2.0.xml.plist", 2},   {"driver-2.0.binary.plist", 2}, {"driver-1.5.xml.plist", 1},
        {"driver-1.5.binary.plist", 1}, {"driver-3.xml.plist", 3},      {"driver-letter.xml.plist", 0},
        {"driver-nokey.xml.plist", 0},  {"driver-garbage.plist", 0},    {nullptr, 0},
    };
    for (const Case& c : cases) {
        DriverRoot root(c.fixture);
        EXPECT_EQ(getMajorVersionFromPList(kDriverPropertyList), c.major) << (c.fixture ? c.fixture : "none");
    }
}

}  // namespace
