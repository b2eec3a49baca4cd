/*
 * Checks the two version formatters, which write into the struct's own text field and return the
 * length without the terminator.
 */
#include "deviceapi/ZxVersion.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

TEST(DeviceApiVersionString, DriverForm)
{
    struct Case {
        int major, minor, release, build;
        const char* text;
    };
    // The minor number takes two digits, and release picks the suffix: 1 a, 2 b, 3 rc, 4 none,
    // anything else d. Release 4 drops the build, so 3, 7, 4, 99 gives "3.07".
    const Case cases[] = {
        {1, 5, 2, 3, "1.05b3"}, {1, 5, 4, 0, "1.05"},   {1, 5, 7, 0, "1.05d0"}, {1, 5, 3, 1, "1.05rc1"},
        {1, 5, 0, 9, "1.05d9"}, {2, 10, 1, 12, "2.10a12"}, {0, 0, -1, 0, "0.00d0"}, {3, 7, 4, 99, "3.07"},
    };
    for (const Case& c : cases) {
        ZxVersion v{};
        // Filled with x, so a missing terminator shows.
        std::memset(v.text, 'x', sizeof v.text);
        v.major = c.major;
        v.minor = c.minor;
        v.release = c.release;
        v.build = c.build;
        const int n = _zxapiMakeVersionString(v);
        EXPECT_STREQ(v.text, c.text);
        EXPECT_EQ(n, static_cast<int>(std::strlen(c.text)));
    }
}

TEST(DeviceApiVersionString, FirmwareForm)
{
    ZxVersion v{};
    v.major = 1;
    v.minor = 2;
    v.release = 3;
    // Must not appear in the firmware form.
    v.build = 49;
    EXPECT_EQ(_zxapiMakeVersionStringFirmware(v), 5);
    EXPECT_STREQ(v.text, "1.2.3");

    // Large values still fit the 64-character text and stay terminated.
    v.major = -2147483647 - 1;
    v.minor = 2147483647;
    v.release = -1;
    const std::string expected = "-2147483648.2147483647.-1";
    EXPECT_EQ(_zxapiMakeVersionStringFirmware(v), static_cast<int>(expected.size()));
    EXPECT_EQ(v.text, expected);
}
