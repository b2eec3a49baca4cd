// The records as they leave the device API, caught at the IOKit call and read
// through tables of offsets of the test's own.
#include "DeviceFixture.h"
#include "support/DriverRecords.h"
#include "support/MethodCapture.h"

#include <cstring>
#include <functional>

using namespace kv30test;

namespace {

class DeviceApiRecords : public DeviceFixture {
protected:
    // Opens the handle on a driver of the given version and forgets the calls of open.
    void openOn(const char* driverVersion)
    {
        device->close();
        sim.must({"config", "--driver-version", driverVersion});
        ASSERT_TRUE(device->open(true));
        capture.clear();
    }
    std::vector<MethodCall> calls() const { return capture.calls(); }

    MethodCapture capture;
};

std::vector<uint8_t> bytes(size_t n, uint8_t from, uint8_t step = 1)
{
    std::vector<uint8_t> b(n);
    for (size_t i = 0; i < n; ++i)
        b[i] = static_cast<uint8_t>(from + step * i);
    return b;
}

}  // namespace

// Each case gives every field a value of its own, so two fields swapped show.
TEST_F(DeviceApiRecords, ControlRequestsInBothLayouts)
{
    const std::vector<uint8_t> twelve = bytes(12, 0xA0);
    const std::vector<uint8_t> full = bytes(128, 1, 3);
    const std::vector<uint8_t> zeros(128, 0);
    struct Case {
        const char* what;
        const char* driver;
        bool layoutFlag;
        const RequestLayout& layout;
        EDirection direction;
        EDRQ_Level type;
        EDRQ_Recipient recipient;
        uint8_t bRequest;
        uint16_t wValue, wIndex;
        const std::vector<uint8_t>* buffer;  // null: no buffer
        uint16_t length;
        ExpectedRequest expected;
    } cases[] = {
        {"major 1, flag false", "1.05b3", false, kHeaderFirst, EDirectionDeviceToHost, EDRQ_Vendor, EDRQ_Other, 0x56,
         0x1234, 0x5678, &twelve, 12, {0x80, 0x40, 3, 0x56, 0x1234, 0x5678, 12, twelve}},
        {"major 1, host to device", "1.05b3", false, kHeaderFirst, EDirectionHostToDevice, EDRQ_Class,
         EDRQ_Interface, 0x0B, 0xBEEF, 0x0102, &full, 128, {0x00, 0x20, 1, 0x0B, 0xBEEF, 0x0102, 128, full}},
        {"major 1, flag true", "1.05b3", true, kDataFirst, EDirectionDeviceToHost, EDRQ_Vendor, EDRQ_Other, 0x56,
         0x1234, 0x5678, &twelve, 12, {0x80, 0x40, 3, 0x56, 0x1234, 0x5678, 12, twelve}},
        {"major 2, flag false", "2.03", false, kDataFirst, EDirectionHostToDevice, EDRQ_Class, EDRQ_Endpoint, 0x55,
         0xA55A, 0x0F0E, &full, 128, {0x00, 0x20, 2, 0x55, 0xA55A, 0x0F0E, 128, full}},
        {"major 0, flag false", "0.01d0", false, kDataFirst, EDirectionDeviceToHost, EDRQ_Standard, EDRQ_Device, 6,
         0x0100, 0, &twelve, 12, {0x80, 0x00, 0, 6, 0x0100, 0, 12, twelve}},
        // No data to send: the whole data area goes out as zeros.
        {"major 2, no buffer", "2.03", true, kDataFirst, EDirectionHostToDevice, EDRQ_Vendor, EDRQ_Device, 0x51, 7,
         9, nullptr, 0, {0x00, 0x40, 0, 0x51, 7, 9, 0, zeros}},
        {"major 2, length 0", "2.03", true, kDataFirst, EDirectionHostToDevice, EDRQ_Standard, EDRQ_Device, 0x0B, 0,
         1, &full, 0, {0x00, 0x00, 0, 0x0B, 0, 1, 0, zeros}},
        {"major 1, no buffer", "1.05b3", false, kHeaderFirst, EDirectionHostToDevice, EDRQ_Vendor, EDRQ_Device, 0x51,
         7, 9, nullptr, 0, {0x00, 0x40, 0, 0x51, 7, 9, 0, zeros}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        openOn(c.driver);
        std::vector<uint8_t> buffer = c.buffer ? *c.buffer : std::vector<uint8_t>();
        // Only the record sent counts here, whatever the driver made of it.
        (void)device->request(c.direction, c.type, c.recipient, c.bRequest, c.wValue, c.wIndex,
                              c.buffer ? reinterpret_cast<char*>(buffer.data()) : nullptr, c.length, c.layoutFlag);
        const auto sent = calls();
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(requestDifferences(sent[0].in, c.layout, c.expected), "") << hexBytes(sent[0].in);
    }
}

// The requests the updater's device operations send, and the plain commands.
TEST_F(DeviceApiRecords, FirmwareOperationsSendTheirCommands)
{
    openOn("2.03");
    const std::vector<uint8_t> zeros(128, 0);
    ZxVersion version;

    {
        OutputCapture out;
        EXPECT_TRUE(device->getFirmwareVersion(version, true));
    }
    auto sent = calls();
    ASSERT_EQ(sent.size(), 2u);
    // The 3-byte buffer is zeroed before it goes out with the request.
    EXPECT_EQ(requestDifferences(sent[0].in, kDataFirst, {0x80, 0x40, 0, 0x56, 0, 0, 3, {0, 0, 0}}), "");
    EXPECT_EQ(codeOf(sent[1].in), 24u);

    const struct {
        const char* what;
        std::function<void()> call;
        std::vector<uint32_t> codes;
    } plain[] = {
        {"prepare", [&] { EXPECT_TRUE(device->prepareFirmwareUpdate()); }, {33}},
        {"firmware word and text", [&] { EXPECT_TRUE(device->getFirmwareVersion(version, false)); }, {23, 24}},
        {"driver version", [&] { EXPECT_TRUE(device->getDriverVersion(version)); }, {22}},
        {"descriptor", [&] {
             ZX_DeviceDescriptor d;
             EXPECT_TRUE(device->getDeviceDescriptor(d));
         }, {21}},
    };
    for (const auto& p : plain) {
        SCOPED_TRACE(p.what);
        capture.clear();
        p.call();
        std::vector<uint32_t> codes;
        for (const MethodCall& c : calls()) {
            EXPECT_EQ(c.in.size(), kRecordSize);
            codes.push_back(codeOf(c.in));
        }
        EXPECT_EQ(codes, p.codes);
    }

    // Open reads the driver version, then the answers of I/O-control codes 0, 1 and 39.
    device->close();
    capture.clear();
    ASSERT_TRUE(device->open(true));
    std::vector<uint32_t> codes;
    for (const MethodCall& c : calls())
        codes.push_back(codeOf(c.in));
    EXPECT_EQ(codes, (std::vector<uint32_t>{22, 18, 19, 20}));

    // Last, since the device goes away to come back.
    capture.clear();
    EXPECT_TRUE(device->replugDevice(true));
    sent = calls();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(requestDifferences(sent[0].in, kDataFirst, {0x00, 0x40, 0, 0x52, 0, 0, 0, zeros}), "");
}
