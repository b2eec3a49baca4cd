/*
 * Checks how USBDevice reads firmware and driver versions and the device descriptor, and how it
 * prepares an update and replugs the device. A firmware version comes from a word, either the
 * driver's or one built from three device bytes, plus a separate text from the driver. Records are
 * filled with garbage before a call, so a field left unwritten shows up, as does the difference
 * between a cleared record and an untouched one. The trace then tells which path a call took.
 */
#include "DeviceFixture.h"

#include <cstring>
#include <string>
#include <vector>

namespace {

// A device on firmware 1.23 (0x56 answers '1', 1, 23) whose handle is open.
class DeviceApiFirmware : public OpenDeviceFixture {
protected:
    DeviceApiFirmware() { plugOptions = {"--firmware", "1.23", "--revision", "1"}; }

    // 0x7E in every byte is neither zero nor an expected value, so it cannot pass for a cleared or
    // a correctly filled field.
    static ZxVersion garbage()
    {
        ZxVersion v;
        std::memset(&v, 0x7E, sizeof v);
        return v;
    }
    // Compares raw bytes, so the text buffers must be zero to their end and not merely empty
    // strings.
    static bool isCleared(const ZxVersion& v)
    {
        const ZxVersion zero{};
        return std::memcmp(&v, &zero, sizeof v) == 0;
    }

    // The firmware version read, by the device or by the driver's word, into
    // a record of garbage: 1.2.3 in every field, and `printed` on stdout.
    void expectFirmware123(bool direct, const char* printed)
    {
        ZxVersion v = garbage();
        kv30test::OutputCapture out;
        EXPECT_TRUE(device->getFirmwareVersion(v, direct));
        EXPECT_EQ(out.text(), printed);
        EXPECT_EQ(v.major, 1);
        EXPECT_EQ(v.minor, 2);
        EXPECT_EQ(v.release, 3);
        EXPECT_EQ(v.build, 0x31);
        EXPECT_EQ(v.buildChar, '1');
        EXPECT_STREQ(v.text, "1.2.3");
        EXPECT_STREQ(v.reportedText, "1.23");
    }
};

}  // namespace

TEST_F(DeviceApiFirmware, DirectReadBuildsTheWordFromTheDeviceBytes)
{
    // The bytes '1', 1 and 23 become build 0x31, major 1, and 23 / 10 = 2 with remainder 3, hence
    // 01020331.
    expectFirmware123(true, "fwupdater 01020331\n");
    EXPECT_TRUE(callsOfCode(23).empty());
    const auto requests = callsOfCode(34);
    ASSERT_EQ(requests.size(), 1u);
    // 0xC0 is a vendor request to the device with data coming back, here the three version bytes.
    EXPECT_NE(requests[0].find("bmRequestType=0xC0 bRequest=0x56 wValue=0 wIndex=0 length=3"), std::string::npos);
    EXPECT_EQ(callsOfCode(24).size(), 1u);
}

TEST_F(DeviceApiFirmware, DriverWordIsUsedWhenNonZero)
{
    expectFirmware123(false, "");
    EXPECT_EQ(callsOfCode(23).size(), 1u);
    EXPECT_TRUE(callsOfCode(34).empty());
}

TEST_F(DeviceApiFirmware, FailuresAndOddAnswers)
{
    // A failed word or version request fails the whole read and clears the record. A failed text
    // only leaves reportedText empty. That field holds fifteen characters and a NUL, so a
    // sixteen-character answer loses its last one.
    const struct {
        const char* what;
        std::vector<std::string> fault;
        bool direct;
        bool ok;
        const char* text;          // null: the record must be cleared
        const char* reportedText;
        const char* printed;       // null: not looked at
    } cases[] = {
        {"the word fails", {"fail-code", "23"}, false, false, nullptr, nullptr, nullptr},
        {"the version text is optional", {"fail-code", "24"}, true, true, "1.2.3", "", "fwupdater 01020331\n"},
        {"sixteen characters without a NUL: fifteen kept", {"patch-answer", "24", "0", "30313233343536373839414243444546"},
         false, true, "1.2.3", "0123456789ABCDE", ""},
        {"a short word is still a word", {"short-code", "23", "8"}, false, true, "1.2.3", "1.23", ""},
        {"the version request fails", {"fail-code", "34"}, true, false, nullptr, nullptr, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto f = fault(c.fault);
        ZxVersion v = garbage();
        std::string printed;
        {
            kv30test::OutputCapture out;
            EXPECT_EQ(device->getFirmwareVersion(v, c.direct), c.ok);
            // Copied out while the capture is still alive, as the comparison happens after its
            // scope has ended.
            printed = out.text();
        }
        if (c.printed) {
            EXPECT_EQ(printed, c.printed);
        }
        if (!c.text) {
            // A failed read must leave nothing behind, not even fields filled before the failure;
            // there are no texts to compare then.
            EXPECT_TRUE(isCleared(v));
            continue;
        }
        EXPECT_STREQ(v.text, c.text);
        EXPECT_STREQ(v.reportedText, c.reportedText);
    }
}

TEST_F(DeviceApiFirmware, ClosedHandle)
{
    device->close();
    clearTrace();
    ZxVersion v = garbage();
    EXPECT_FALSE(device->getFirmwareVersion(v, true));
    EXPECT_TRUE(isCleared(v));
    v = garbage();
    EXPECT_FALSE(device->getDriverVersion(v));
    EXPECT_TRUE(isCleared(v));

    ZX_DeviceDescriptor d;
    std::memset(&d, 0x7E, sizeof d);
    EXPECT_FALSE(device->getDeviceDescriptor(d));
    // Unlike the version records, the descriptor is left as it was when the handle is closed; a
    // failed driver call clears it, as the descriptor test shows.
    EXPECT_EQ(d.idProduct, 0x7E7E);
    EXPECT_FALSE(device->replugDevice(true));
    EXPECT_FALSE(device->prepareFirmwareUpdate());
    EXPECT_TRUE(methodCalls().empty());
}

TEST_F(DeviceApiFirmware, DriverVersionTexts)
{
    // The release field holds the stage: d is 0, a is 1, b is 2, rc is 3 and no letter is 4. The
    // number after the letter is the build, so 1.05b3 gives 1, 5, 2, 3. The minor number is read
    // as decimal, 05 as 5.
    const struct {
        const char* set;
        int major, minor, release, build;
        const char* text;
    } cases[] = {
        {"1.05b3", 1, 5, 2, 3, "1.05b3"},
        {"1.05", 1, 5, 4, 0, "1.05"},
        {"1.05rc1", 1, 5, 3, 1, "1.05rc1"},
        {"2.10a7", 2, 10, 1, 7, "2.10a7"},
        {"0.01d0", 0, 1, 0, 0, "0.01d0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.set);
        // Changed while the handle stays open, so each read has to ask the driver again.
        sim.must({"config", "--driver-version", c.set});
        ZxVersion v = garbage();
        ASSERT_TRUE(device->getDriverVersion(v));
        EXPECT_EQ(v.major, c.major);
        EXPECT_EQ(v.minor, c.minor);
        EXPECT_EQ(v.release, c.release);
        EXPECT_EQ(v.build, c.build);
        EXPECT_EQ(v.buildChar, '0');
        EXPECT_STREQ(v.text, c.text);
        EXPECT_STREQ(v.reportedText, "");
    }
    const auto f = fault({"short-code", "22", "100"});
    ZxVersion v = garbage();
    EXPECT_FALSE(device->getDriverVersion(v));
    EXPECT_TRUE(isCleared(v));
}

TEST_F(DeviceApiFirmware, DeviceDescriptorCarriesTheProductID)
{
    ZX_DeviceDescriptor d;
    std::memset(&d, 0x7E, sizeof d);
    ASSERT_TRUE(device->getDeviceDescriptor(d));
    EXPECT_EQ(d.idProduct, 0x0208);
    const auto calls = callsOfCode(21);
    ASSERT_EQ(calls.size(), 1u);
    // Byte for byte, the record is what the driver answered, not just its product ID.
    EXPECT_EQ(hexBytes(&d, sizeof d), traceField(calls[0], "out"));

    // A failed read leaves a cleared record: a product ID outside every table.
    const auto f = fault({"fail-code", "21"});
    // Filled again because the read above succeeded; otherwise the zero below could not be told
    // from a leftover.
    std::memset(&d, 0x7E, sizeof d);
    EXPECT_FALSE(device->getDeviceDescriptor(d));
    EXPECT_EQ(d.idProduct, 0);
}

TEST_F(DeviceApiFirmware, PrepareAndReplug)
{
    EXPECT_TRUE(device->prepareFirmwareUpdate());
    // A busy device makes the preparation fail although the handle is open.
    sim.must({"busy", id, "on"});
    EXPECT_FALSE(device->prepareFirmwareUpdate());
    {
        const auto f = fault({"short-code", "33", "4"});
        // The device is freed first, so the short answer alone accounts for the failure.
        sim.must({"busy", id, "off"});
        EXPECT_FALSE(device->prepareFirmwareUpdate());  // the full answer is required
    }

    clearTrace();
    EXPECT_TRUE(device->replugDevice(true));
    const auto requests = callsOfCode(34);
    ASSERT_EQ(requests.size(), 1u);
    // 0x40 is a vendor request towards the device, and length 0 means that no data goes with it.
    EXPECT_NE(requests[0].find("bmRequestType=0x40 bRequest=0x52 wValue=0 wIndex=0 length=0"), std::string::npos)
        << requests[0];
}

// Firmware 0.00 on revision byte 0: the driver's word is 0, so the device is asked.
class DeviceApiFirmwareWordZero : public DeviceApiFirmware {
protected:
    // Runs after the base constructor and replaces its options, still before SetUp plugs the
    // device.
    DeviceApiFirmwareWordZero() { plugOptions = {"--firmware", "0.00", "--revision", "0x00"}; }
};

TEST_F(DeviceApiFirmwareWordZero, ZeroWordFallsBackToTheDevice)
{
    ZxVersion v = garbage();
    kv30test::OutputCapture out;
    EXPECT_TRUE(device->getFirmwareVersion(v, false));
    EXPECT_EQ(out.text(), "fwupdater 00000000\n");
    const auto calls = methodCalls();
    // The order is fixed: the driver's word, the request to the device, then the version text. A
    // zero built from the device's bytes is accepted as version 0.0.0 and does not count as a
    // failure.
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].substr(0, 3), "23 ");
    EXPECT_NE(calls[1].find("bRequest=0x56"), std::string::npos) << calls[1];
    EXPECT_EQ(calls[2].substr(0, 3), "24 ");
    EXPECT_STREQ(v.text, "0.0.0");
    EXPECT_EQ(v.buildChar, '\0');
    EXPECT_STREQ(v.reportedText, "0.00");
}
