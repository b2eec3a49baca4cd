// Answers the simulated driver never gives by default, patched in: the
// boundary values of every word an operation turns into a bool or a choice,
// and short answers where an operation checks the size and where it does not.
#include "DeviceFixture.h"

#include <cstring>
#include <functional>

namespace {

// Adds nothing to the open-device fixture but a known identity, so that the rows can state in
// advance what an unpatched answer reads as.
class DeviceApiAnswers : public OpenDeviceFixture {
protected:
    // Set in the constructor because SetUp plugs the device with these options. Firmware 1.23 on
    // revision 1 makes the device answer 31 01 17, which the zero-word row below relies on.
    DeviceApiAnswers() { plugOptions = {"--firmware", "1.23", "--revision", "1"}; }
};

}  // namespace

// Each row patches the answer to one method code and checks the bool that comes out. The four-byte
// patches are little-endian words, so 01010000 is 257 and 00000080 is 1 << 31. Values such as 257
// and 256 tell a test of the whole word from one that looks at its low byte.
TEST_F(DeviceApiAnswers, WordsTurnedIntoABool)
{
    using D = USBDevice;
    using Call = std::function<bool(D&)>;
    const Call can = [](D& d) { return d.canClockSource(ZXE_ClockSource(1)); };
    const Call suspend = [](D& d) { return d.suspendStreaming(); };
    const Call mixOut = [](D& d) { return d.getTirnCpldMixOutSel(); };
    const Call monitor = [](D& d) { return d.getTirnCpldDigitalMon(); };
    // The flag is read while opening, so the handle is closed and opened again under the patch. It
    // ends up open, as the next row needs.
    const Call infoFlag = [](D& d) {
        d.close();
        return d.open(true) && d.mInfoFlag;
    };
    // 0xF7 has every bit but 0x08 and 0xEF every bit but 0x10, so a getter that tested for a
    // non-zero byte, or for the other getter's bit, would fail a row.
    const struct {
        const char* what;
        uint32_t code;
        const char* patch;  // payload bytes from offset 0
        Call call;
        bool expected;
    } cases[] = {
        // Exactly 1 and nothing else.
        {"can: 1", 14, "01000000", can, true},
        {"can: 0", 14, "00000000", can, false},
        {"can: 2", 14, "02000000", can, false},
        {"can: 257", 14, "01010000", can, false},
        {"can: 1 << 24", 14, "00000001", can, false},
        {"can: -1", 14, "FFFFFFFF", can, false},
        // Any non-zero word.
        {"suspend: 1", 38, "01000000", suspend, true},
        {"suspend: 2", 38, "02000000", suspend, true},
        {"suspend: 256", 38, "00010000", suspend, true},
        {"suspend: 1 << 31", 38, "00000080", suspend, true},
        {"suspend: 0", 38, "00000000", suspend, false},
        // One bit of the status byte each.
        {"mix-out: 0x08", 4, "08", mixOut, true},
        {"mix-out: 0xF7", 4, "F7", mixOut, false},
        {"mix-out: 0xFF", 4, "FF", mixOut, true},
        {"mix-out: 0x10", 4, "10", mixOut, false},
        {"monitor: 0x10", 4, "10", monitor, true},
        {"monitor: 0xEF", 4, "EF", monitor, false},
        {"monitor: 0x08", 4, "08", monitor, false},
        // The flag that open reads.
        {"info flag: 1", 20, "01000000", infoFlag, true},
        {"info flag: 2", 20, "02000000", infoFlag, true},
        {"info flag: 1 << 24", 20, "00000001", infoFlag, true},
        {"info flag: 0", 20, "00000000", infoFlag, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The patch lasts as long as this object: it has to outlive the call, and its end leaves
        // the next row an unpatched device.
        const auto f = fault({"patch-answer", std::to_string(c.code), "0", c.patch});
        EXPECT_EQ(c.call(*device), c.expected);
    }
}

// A zero word sends the device's own version read; any other word is used as it is.
TEST_F(DeviceApiAnswers, FirmwareWordZeroOrNot)
{
    // The major number sits in the top byte of the word: 44332211 is 0x11223344 and gives 0x11,
    // 0x22, 0x33 and build 0x44. Two rows set only the lowest or only the highest byte, so a zero
    // test on part of the word would show.
    const struct {
        const char* word;
        bool asksTheDevice;
        int major, minor, release, build;
    } cases[] = {
        {"00000000", true, 1, 2, 3, 0x31},  // from the device's bytes
        {"01000000", false, 0, 0, 0, 1},
        {"00000001", false, 1, 0, 0, 0},
        {"44332211", false, 0x11, 0x22, 0x33, 0x44},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.word);
        const auto f = fault({"patch-answer", "23", "0", c.word});
        clearTrace();
        ZxVersion v;
        kv30test::OutputCapture out;
        ASSERT_TRUE(device->getFirmwareVersion(v, false));
        // Only the path that asks the device prints the word, so the output and the count of code
        // 34 requests confirm the same choice independently.
        EXPECT_EQ(out.text().empty(), !c.asksTheDevice);
        EXPECT_EQ(callsOfCode(34).size(), c.asksTheDevice ? 1u : 0u);
        EXPECT_EQ(v.major, c.major);
        EXPECT_EQ(v.minor, c.minor);
        EXPECT_EQ(v.release, c.release);
        EXPECT_EQ(v.build, c.build);
        EXPECT_EQ(v.buildChar, static_cast<char>(c.build));
    }
}

// The version word built from the three bytes of the device's answer.
TEST_F(DeviceApiAnswers, VersionWordFromTheDeviceBytes)
{
    // b0 becomes the build, b1 is the major number and b2 is split in decimal: 0x17 is 23, so
    // minor 2, release 3 and the word 01020331. 0xFF is 255 and splits into 25 and 5, which puts
    // 19 and 05 in the word.
    const struct {
        const char* bytes;  // b0 b1 b2
        const char* line;
        int major, minor, release, build;
        const char* text;
    } cases[] = {
        {"310117", "fwupdater 01020331\n", 1, 2, 3, 0x31, "1.2.3"},
        {"410100", "fwupdater 01000041\n", 1, 0, 0, 0x41, "1.0.0"},
        {"420209", "fwupdater 02000942\n", 2, 0, 9, 0x42, "2.0.9"},
        {"30000A", "fwupdater 00010030\n", 0, 1, 0, 0x30, "0.1.0"},
        {"000963", "fwupdater 09090900\n", 9, 9, 9, 0, "9.9.9"},
        {"FFFFFF", "fwupdater FF1905FF\n", 255, 25, 5, 255, "255.25.5"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes);
        const auto f = fault({"patch-answer", "34", "0", c.bytes});
        ZxVersion v;
        kv30test::OutputCapture out;
        ASSERT_TRUE(device->getFirmwareVersion(v, true));
        EXPECT_EQ(out.text(), c.line);
        EXPECT_EQ(v.major, c.major);
        EXPECT_EQ(v.minor, c.minor);
        EXPECT_EQ(v.release, c.release);
        EXPECT_EQ(v.build, c.build);
        // Where char is signed, 0xFF is held as -1 and not 255, so the expected build is narrowed
        // the same way before comparing.
        EXPECT_EQ(v.buildChar, static_cast<char>(c.build));
        EXPECT_STREQ(v.text, c.text);
    }
}

// A short answer fails exactly the operations that check the answer's size.
TEST_F(DeviceApiAnswers, ShortAnswersRefusedOnlyWhereTheSizeIsChecked)
{
    using D = USBDevice;
    // The CPLD read and write rows use the same setter, which reads with code 4 and then writes
    // with code 5; shortening one code at a time tests each half.
    const struct {
        const char* what;
        uint32_t code;
        std::function<bool(D&)> call;
        bool checksSize;
    } cases[] = {
        {"prepare", 33, [](D& d) { return d.prepareFirmwareUpdate(); }, true},
        {"control request", 34,
         [](D& d) {
             char b[3];
             return d.request(EDirectionDeviceToHost, EDRQ_Vendor, EDRQ_Device, 0x56, 0, 0, b, 3, true);
         },
         true},
        {"descriptor", 21,
         [](D& d) {
             ZX_DeviceDescriptor r;
             return d.getDeviceDescriptor(r);
         },
         true},
        {"driver version", 22,
         [](D& d) {
             ZxVersion v;
             return d.getDriverVersion(v);
         },
         true},
        {"firmware word", 23,
         [](D& d) {
             ZxVersion v;
             return d.getFirmwareVersion(v, false);
         },
         false},
        {"firmware text", 24,
         [](D& d) {
             // The call succeeds even without the version text, so its result alone would not show
             // that the short answer was used; the comparison does.
             ZxVersion v;
             return d.getFirmwareVersion(v, false) && std::strcmp(v.reportedText, "1.23") == 0;
         },
         false},
        {"CPLD read", 4, [](D& d) { return d.setTirnCpldDigitalMon(true); }, false},
        {"CPLD write", 5, [](D& d) { return d.setTirnCpldDigitalMon(true); }, false},
        {"CPort", 36,
         [](D& d) {
             const unsigned char b[3] = {1, 2, 3};
             return d.sendCPortBytes(3, b);
         },
         false},
        {"selector set", 3, [](D& d) { return d.setDigitalOutSelector(1); }, false},
        {"resume", 37, [](D& d) { return d.resumeStreaming(); }, true},
        // Last, since the device goes away to come back.
        {"replug", 34, [](D& d) { return d.replugDevice(true); }, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // One byte less than the 260 a call sends, so a check for some smaller minimum would not
        // refuse it.
        const auto f = fault({"short-code", std::to_string(c.code), "259"});
        EXPECT_EQ(c.call(*device), !c.checksSize);
    }
}
