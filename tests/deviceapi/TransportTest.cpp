/*
 * Runs the device object's transport against a simulated driver and checks both what the caller
 * gets back and what reached the driver, as read from the trace or from a capture. Open makes
 * driver calls of its own, so several tests clear the trace after it before they count calls.
 * Faults and driver versions are set through the control tool, and the object that fault returns
 * is held in a local around the calls it is meant to affect. Buffers are filled with a marker byte
 * first, so that a byte written out of bounds or left uncopied shows up.
 */
#include "DeviceFixture.h"
#include "support/MethodCapture.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <thread>

using DeviceApiTransport = DeviceFixture;

// A trace entry begins with the command number and a space, so three characters identify it. The
// order matters: the version (22) is read first, then 18, 19 and 20.
TEST_F(DeviceApiTransport, OpenReadsTheDriverInformationOnce)
{
    EXPECT_FALSE(device->isOpen());
    ASSERT_TRUE(device->open(true));
    EXPECT_TRUE(device->isOpen());
    const auto calls = methodCalls();
    // Fatal on a mismatch, because the lines below index four entries.
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_EQ(calls[0].substr(0, 3), "22 ");
    EXPECT_EQ(calls[1].substr(0, 3), "18 ");
    EXPECT_EQ(calls[2].substr(0, 3), "19 ");
    EXPECT_EQ(calls[3].substr(0, 3), "20 ");
    EXPECT_STREQ(device->mDriverVersion.text, "2.03");
    EXPECT_EQ(device->mDriverVersion.buildChar, '0');
    EXPECT_STREQ(device->mInfoText1, "KV-30 SN KV100001");
    EXPECT_GT(std::strlen(device->mInfoText0), 0u);
    EXPECT_TRUE(device->mInfoFlag);

    // With the trace emptied, the second open has to add nothing: on an open device it returns
    // true and keeps what was read before.
    clearTrace();
    EXPECT_TRUE(device->open(true));
    EXPECT_TRUE(methodCalls().empty());
}

// Command 22 is the first one open sends, so a fault there leaves 18, 19 and 20 unsent. The
// connection must be back at 0, which is why the dispatch afterwards fails without adding a second
// trace entry.
TEST_F(DeviceApiTransport, OpenFailsAndClosesWhenTheDriverVersionCannotBeRead)
{
    const auto f = fault({"fail-code", "22"});
    EXPECT_FALSE(device->open(true));
    EXPECT_FALSE(device->isOpen());
    EXPECT_EQ(device->mConnection.load(), 0u);
    ZX_Dispatch record{};
    record.code = ZXCMD_PrepareFirmwareUpdate;
    EXPECT_FALSE(device->dispatch(record, false));
    EXPECT_EQ(methodCalls().size(), 1u);  // the failed version read only
}

TEST_F(DeviceApiTransport, ClosedHandleNeverCallsTheDriver)
{
    ZX_Dispatch record{};
    record.code = ZXCMD_GetCurrentClockSource;
    char buffer[8] = {};
    // 99 is a marker. With a zero handle the count stays untouched, whereas an unknown code on an
    // open handle sets it to 0, as DeviceIoControlCodesAndSizes checks.
    unsigned long returned = 99;
    EXPECT_FALSE(device->dispatch(record, false));
    EXPECT_FALSE(device->request(EDirectionDeviceToHost, EDRQ_Vendor, EDRQ_Device, 0x56, 0, 0, buffer, 3, true));
    EXPECT_FALSE(device->DeviceIoControl(0, 0, nullptr, 0, buffer, sizeof buffer, &returned, nullptr));
    EXPECT_EQ(returned, 99u);  // a zero handle fails before anything else
    // The calls above ran on a device that had not been opened yet; from here the same is checked
    // for one that was opened and then closed.
    ASSERT_TRUE(device->open(true));
    device->close();
    EXPECT_FALSE(device->isOpen());
    clearTrace();
    EXPECT_FALSE(device->dispatch(record, false));
    EXPECT_TRUE(methodCalls().empty());
    EXPECT_TRUE(device->open(true));  // and it opens again
}

// The second argument of dispatch decides about short answers: with true a short answer is a
// failure, with false it is accepted. A command that fails outright is a failure with either
// value.
TEST_F(DeviceApiTransport, DispatchWithAShortAnswer)
{
    ASSERT_TRUE(device->open(true));
    ZX_Dispatch record{};
    {
        // The inner block ends the life of this fault's object before the next fault is made.
        const auto f = fault({"short-code", "17", "100"});
        record.code = ZXCMD_GetDigitalStatus;
        EXPECT_FALSE(device->dispatch(record, true));
        record.code = ZXCMD_GetDigitalStatus;
        EXPECT_TRUE(device->dispatch(record, false));
    }
    const auto f = fault({"fail-code", "15"});
    record.code = ZXCMD_GetCurrentClockSource;
    EXPECT_FALSE(device->dispatch(record, false));
    EXPECT_FALSE(device->dispatch(record, true));
}

TEST_F(DeviceApiTransport, DeviceIoControlCodesAndSizes)
{
    ASSERT_TRUE(device->open(true));
    const unsigned handle = device->mConnection.load();
    // Pairs the control code a caller passes with the command number the driver must receive: code
    // 38 has to arrive as command 21, code 56 as 48.
    struct Case {
        int code;
        uint32_t command;
    };
    const Case mapped[] = {{0, 18}, {1, 19}, {38, 21}, {39, 20}, {41, 22}, {56, 48}};
    for (const Case& c : mapped) {
        // One size well below the payload and one that takes all of it: a 260-byte answer less its
        // first 4 bytes leaves 256.
        for (unsigned long asked : {16ul, 256ul}) {
            SCOPED_TRACE(std::to_string(c.code) + " for " + std::to_string(asked));
            unsigned char out[300];
            // The buffer is larger than the greatest size asked, so out[asked] exists even for 256
            // and still holds 0xAA unless the copy ran over.
            std::memset(out, 0xAA, sizeof out);
            unsigned long returned = 7;
            std::vector<kv30test::MethodCall> calls;
            {
                // The capture lives for this one call, and its list is copied out before the block
                // ends.
                kv30test::MethodCapture capture;
                EXPECT_TRUE(device->DeviceIoControl(handle, c.code, nullptr, 0, out, asked, &returned, nullptr));
                calls = capture.calls();
            }
            EXPECT_EQ(returned, asked);
            ASSERT_EQ(calls.size(), 1u);
            ASSERT_EQ(calls[0].out.size(), 260u);
            EXPECT_EQ(calls[0].in[0], c.command);
            std::string expected = hexBytes(calls[0].out.data() + 4, asked);
            // Codes 0 and 1 return text, so their last byte is forced to zero. For 16 bytes the
            // expected string has 32 digits, and position 30 is where the last pair starts. The
            // other codes keep the last byte as the driver sent it.
            if (c.code <= 1)
                expected.replace(2 * asked - 2, 2, "00");  // the text is cut and terminated
            EXPECT_EQ(hexBytes(out, asked), expected) << "every byte copied";
            EXPECT_EQ(out[asked], 0xAA);
        }
    }

    unsigned char out[300];
    unsigned long returned = 0;
    std::memset(out, 0xAA, sizeof out);
    // Of 64 bytes asked, index 63 has to be the terminator and index 64 is the first one the copy
    // must leave alone.
    EXPECT_TRUE(device->DeviceIoControl(handle, 0, nullptr, 0, out, 64, &returned, nullptr));
    EXPECT_EQ(returned, 64u);
    EXPECT_EQ(out[63], 0);
    EXPECT_EQ(out[64], 0xAA);

    std::memset(out, 0xAA, sizeof out);
    // Here 300 bytes are asked, more than the payload holds, so the count comes back as 256 and
    // byte 256 keeps its filling.
    EXPECT_TRUE(device->DeviceIoControl(handle, 56, nullptr, 0, out, sizeof out, &returned, nullptr));
    EXPECT_EQ(returned, 256u);
    EXPECT_EQ(out[256], 0xAA);
    EXPECT_EQ(std::memcmp(out, "ZXDV", 4), 0);

    // Codes outside the table fail without a driver call.
    clearTrace();
    // Mostly the direct neighbours of mapped codes, such as 37 and 40 around 38 and 39, plus a
    // negative and a large one. The count is preset to 5 so that its reset to 0 can be seen.
    for (int code : {2, 3, 37, 40, 42, 55, 57, -1, 1000}) {
        returned = 5;
        EXPECT_FALSE(device->DeviceIoControl(handle, code, nullptr, 0, out, 16, &returned, nullptr)) << code;
        EXPECT_EQ(returned, 0u) << code;
    }
    EXPECT_TRUE(methodCalls().empty());

    // No output buffer: the driver is still called, nothing is copied.
    returned = 5;
    EXPECT_TRUE(device->DeviceIoControl(handle, 39, nullptr, 0, nullptr, 16, &returned, nullptr));
    EXPECT_EQ(returned, 0u);
    EXPECT_EQ(callsOfCode(20).size(), 1u);

    // A short answer fails and copies nothing.
    const auto f = fault({"short-code", "21", "12"});
    // Code 38 goes out as command 21 according to the table above, which is why the fault names
    // 21.
    std::memset(out, 0xAA, sizeof out);
    EXPECT_FALSE(device->DeviceIoControl(handle, 38, nullptr, 0, out, 16, &returned, nullptr));
    EXPECT_EQ(returned, 0u);
    EXPECT_EQ(out[0], 0xAA);
}

TEST_F(DeviceApiTransport, RequestLengthIsBoundedBeforeTheDriver)
{
    ASSERT_TRUE(device->open(true));
    clearTrace();
    // The buffer really has 129 bytes, so the refusal comes from the limit of 128 on a request's
    // length and not from the caller's memory.
    char buffer[129] = {};
    EXPECT_FALSE(device->request(EDirectionDeviceToHost, EDRQ_Vendor, EDRQ_Device, 0x55, 0, 0, buffer, 129, true));
    EXPECT_TRUE(methodCalls().empty());
    // Standard request 6 with value 0x0100 asks for the USB device descriptor. The longest allowed
    // length must reach the driver unreduced, and requests travel as command 34.
    EXPECT_TRUE(device->request(EDirectionDeviceToHost, EDRQ_Standard, EDRQ_Device, 6, 0x0100, 0, buffer, 128, true));
    const auto calls = callsOfCode(34);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_NE(calls[0].find("length=128"), std::string::npos) << calls[0];
}

TEST_F(DeviceApiTransport, RequestCopiesBackWhatTheAnswerReports)
{
    ASSERT_TRUE(device->open(true));
    // The version read answers 3 bytes whatever is asked: only those come back.
    char buffer[8];
    // 0x5A marks bytes that were not written: with 8 asked and 3 answered, five markers must
    // remain.
    std::memset(buffer, 0x5A, sizeof buffer);
    EXPECT_TRUE(device->request(EDirectionDeviceToHost, EDRQ_Vendor, EDRQ_Device, 0x56, 0, 0, buffer, 8, true));
    EXPECT_EQ(hexBytes(buffer, 8), "4101005A5A5A5A5A");

    // Asked for 2, the third byte stays the caller's.
    std::memset(buffer, 0x5A, sizeof buffer);
    EXPECT_TRUE(device->request(EDirectionDeviceToHost, EDRQ_Vendor, EDRQ_Device, 0x56, 0, 0, buffer, 2, true));
    EXPECT_EQ(hexBytes(buffer, 4), "41015A5A");

    // Host-to-device requests leave the buffer alone.
    char block[64];
    std::memset(block, 0x5A, sizeof block);
    EXPECT_TRUE(device->request(EDirectionHostToDevice, EDRQ_Vendor, EDRQ_Device, 0x55, 0, 3, block, 64, true));
    EXPECT_EQ(hexBytes(block, 16), "5A5A5A5A5A5A5A5A5A5A5A5A5A5A5A5A");

    // A null buffer is not written to.
    EXPECT_TRUE(device->request(EDirectionDeviceToHost, EDRQ_Vendor, EDRQ_Device, 0x56, 0, 0, nullptr, 3, true));
}

// A driver whose answer claims more (or fewer) bytes than were asked for.
TEST_F(DeviceApiTransport, RequestCopyBackIsBoundedByTheAskedLength)
{
    // The count copied is the smaller of the reported and the asked length: 200 reported for 3
    // asked gives 3 bytes, 1 gives one and 0 gives none. FFFFFFFF must also end at 3, so it may
    // not pass as a negative number. In the data-first layout the length follows the 128 data
    // bytes, hence offset 128.
    const struct {
        const char* reported;  // length field of the answer, little-endian hex
        const char* layoutAt;  // its payload offset: data-first 128, header-first 20
        const char* driver;
        unsigned short asked;
        const char* buffer;  // the caller's 8 bytes afterwards
    } cases[] = {
        {"C8000000", "128", "2.03", 3, "4101005A5A5A5A5A"},  // 200 reported
        {"01000000", "128", "2.03", 3, "415A5A5A5A5A5A5A"},
        {"FFFFFFFF", "128", "2.03", 3, "4101005A5A5A5A5A"},
        {"00000000", "128", "2.03", 3, "5A5A5A5A5A5A5A5A"},
        {"C8000000", "20", "1.05", 3, "4101005A5A5A5A5A"},
        {"01000000", "20", "1.05", 3, "415A5A5A5A5A5A5A"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.reported) + " at " + c.layoutAt + " on " + c.driver);
        // The device has to be closed before the version changes, since open on an open device
        // reads nothing and would keep the previous case's version and layout.
        device->close();
        sim.must({"config", "--driver-version", c.driver});
        const auto f = fault({"patch-answer", "34", c.layoutAt, c.reported});
        ASSERT_TRUE(device->open(true));
        char buffer[8];
        std::memset(buffer, 0x5A, sizeof buffer);
        EXPECT_TRUE(device->request(EDirectionDeviceToHost, EDRQ_Vendor, EDRQ_Device, 0x56, 0, 0, buffer, c.asked,
                                    false));
        EXPECT_EQ(hexBytes(buffer, sizeof buffer), c.buffer);
    }
}

// Every field carries a value of its own, so a field out of place shows in
// what the driver read from the record.
TEST_F(DeviceApiTransport, RequestLayoutFollowsTheDriverMajorVersion)
{
    // Sends two requests that differ only in their recipient and returns their trace lines. It
    // clears the trace at the end, so the next call starts from nothing.
    const auto sendDistinct = [&](bool layoutFlag) {
        char buffer[3] = {};
        // Only the records sent count here.
        (void)device->request(EDirectionDeviceToHost, EDRQ_Vendor, EDRQ_Other, 0x56, 0x1234, 0x5678, buffer, 3,
                              layoutFlag);
        (void)device->request(EDirectionDeviceToHost, EDRQ_Vendor, EDRQ_Device, 0x56, 0x1234, 0x5678, buffer, 3,
                              layoutFlag);
        const auto calls = callsOfCode(34);
        clearTrace();
        return calls;
    };
    // The trace prints value and index in decimal: 0x1234 is 4660 and 0x5678 is 22136. The request
    // type combines 0x80 for device-to-host, 0x40 for vendor and the recipient, 3 for other and 0
    // for device, giving 0xC3 and 0xC0.
    const std::string fields = " bmRequestType=0xC3 bRequest=0x56 wValue=4660 wIndex=22136 length=3";
    const std::string fieldsDevice = " bmRequestType=0xC0 bRequest=0x56 wValue=4660 wIndex=22136 length=3";

    ASSERT_TRUE(device->open(true));
    clearTrace();
    // With major version 2 the flag makes no difference: both values give the data-first layout.
    for (bool layoutFlag : {false, true}) {
        const auto calls = sendDistinct(layoutFlag);
        ASSERT_EQ(calls.size(), 2u);
        EXPECT_NE(calls[0].find("data-first" + fields), std::string::npos) << calls[0];
        EXPECT_NE(calls[1].find("data-first" + fieldsDevice + ": firmware version read"), std::string::npos)
            << calls[1];
    }

    // A driver of major version 1 reads the header-first layout when the caller allows it.
    device->close();
    sim.must({"config", "--driver-version", "1.05b3"});
    ASSERT_TRUE(device->open(true));
    EXPECT_EQ(device->mDriverVersion.major, 1);
    clearTrace();
    const auto calls = sendDistinct(false);
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_NE(calls[0].find("header-first" + fields), std::string::npos) << calls[0];
    EXPECT_NE(calls[1].find("header-first" + fieldsDevice + ": firmware version read"), std::string::npos)
        << calls[1];
    // The updater's flag keeps the data-first layout, which this driver misreads.
    const auto misread = sendDistinct(true);
    // Both records still reach the driver, so two lines are expected. What goes wrong is the
    // fields, so the text that matched before must be absent.
    ASSERT_EQ(misread.size(), 2u);
    EXPECT_EQ(misread[1].find(fieldsDevice), std::string::npos) << misread[1];
}

// The data area goes out and comes back at its place in either layout.
TEST_F(DeviceApiTransport, RequestDataRoundTripsInBothLayouts)
{
    for (const char* driver : {"2.03", "1.05b3"}) {
        SCOPED_TRACE(driver);
        device->close();
        sim.must({"config", "--driver-version", driver});
        ASSERT_TRUE(device->open(true));
        ASSERT_TRUE(device->prepareFirmwareUpdate());
        char written[64], read[64];
        // The pattern starts at the version's first character, 50 for '2' and 49 for '1', so the
        // second pass cannot succeed on data left from the first. Its largest value, 63 * 3 + 50 =
        // 239, fits a byte, which keeps all 64 bytes distinct.
        for (int i = 0; i < 64; ++i)
            written[i] = static_cast<char>(i * 3 + driver[0]);
        std::memset(read, 0, sizeof read);
        ASSERT_TRUE(device->request(EDirectionHostToDevice, EDRQ_Vendor, EDRQ_Device, 0x55, 0, 5, written, 64, false));
        ASSERT_TRUE(device->request(EDirectionDeviceToHost, EDRQ_Vendor, EDRQ_Device, 0x55, 0, 5, read, 64, false));
        EXPECT_EQ(hexBytes(read, 64), hexBytes(written, 64));
    }
}

TEST_F(DeviceApiTransport, LastReleaseClosesTheConnection)
{
    ASSERT_TRUE(device->open(true));
    // Kept aside because the device may not be used after its last release; the raw call at the
    // end needs the number to show that the connection itself is gone.
    const io_connect_t connection = device->mConnection.load();
    device->retain();
    device->release();
    EXPECT_TRUE(device->isOpen());
    device->release();
    device = nullptr;

    ZX_Dispatch record{};
    record.code = ZXCMD_GetCurrentClockSource;
    IOByteCount size = sizeof record;
    EXPECT_NE(IOConnectMethodStructureIStructureO(connection, 0, sizeof record, &size, &record, &record),
              kIOReturnSuccess);
}

// The updater drops a device on one thread while its worker calls on it.
TEST_F(DeviceApiTransport, CloseAndReleaseWhileAnotherThreadCalls)
{
    ASSERT_TRUE(device->open(true));
    device->retain();  // the worker's own reference
    std::atomic<int> calls{0};
    std::atomic<bool> stop{false};
    // Each round makes one driver call and one retain and release pair, so reference counting runs
    // alongside the close on the other thread. Failed reads are counted and handed back through
    // the future.
    auto worker = std::async(std::launch::async, [&] {
        int failures = 0;
        while (!stop.load()) {
            ZxVersion version;
            if (!device->getFirmwareVersion(version, false))
                ++failures;
            device->retain();
            device->release();
            calls.fetch_add(1);
        }
        return failures;
    });
    // Both waiting loops share this one deadline, so together they take about 10 seconds at most.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (calls.load() < 20 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    device->close();
    // Read after the close, so the 20 further rounds waited for all finish on a closed device.
    const int before = calls.load();
    while (calls.load() < before + 20 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Has to come before the wait, as the worker's loop has no other way out.
    stop.store(true);
    ASSERT_EQ(worker.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_GE(worker.get(), 20);  // every call after the close failed
    EXPECT_FALSE(device->isOpen());
    // Gives back the reference taken at the top, which the worker needed until it ended.
    device->release();
}
