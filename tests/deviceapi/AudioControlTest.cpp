/*
 * Checks the audio-control calls of USBDevice against the simulated driver: the code and payload
 * they send, the value they return, and what comes back when the driver fails, answers short or
 * the handle is closed. A table of operations drives two of the tests. In the first, its rows run
 * in order on one device, so a getter expects what an earlier setter row left behind. Results are
 * turned into strings so that plain numbers and filled records fit the same table. Separate tests
 * follow the read and write of the CPLD byte and the cutting of CPort data into pieces.
 */
#include "DeviceFixture.h"
#include "support/MethodCapture.h"

#include <cstring>
#include <functional>
#include <string>

namespace {

class DeviceApiAudioControl : public OpenDeviceFixture {};

// Marks a record word that a call has not written; show() prints it as "u", which tells an
// untouched record from one cleared to zero.
constexpr uint32_t kUnset = 0x7E7E7E7E;

// Works for record types that expose their content as a words array of 32-bit values.
template <class Record>
Record unsetRecord()
{
    Record r;
    for (uint32_t& w : r.words)
        w = kUnset;
    return r;
}

// The first separator is a space and the later ones are commas, so a successful two-word record
// reads "1 1,48000" and an untouched one after a failure "0 u,u".
template <class Record>
std::string show(bool ok, const Record& r)
{
    std::string s = ok ? "1" : "0";
    char sep = ' ';
    for (uint32_t w : r.words) {
        s += sep + (w == kUnset ? std::string("u") : std::to_string(w));
        sep = ',';
    }
    return s;
}

// A call that fills a record, shown as its result and the record's words.
template <class Record, class Call> std::function<std::string(USBDevice&)> filling(Call call)
{
    // The callable is captured by value, because the returned function lives on in the table after
    // filling() has returned.
    return [call](USBDevice& d) {
        auto r = unsetRecord<Record>();
        // show() takes r by reference and reads it only after call has run, so the order in which
        // the two arguments are evaluated does not matter.
        return show(call(d, r), r);
    };
}

// Joins n copies with commas, so "0" three times gives "0,0,0", the form show() uses for words.
std::string repeat(const std::string& item, int n)
{
    std::string s;
    for (int i = 0; i < n; ++i)
        s += (i ? "," : "") + item;
    return s;
}

struct Op {
    const char* name;
    uint32_t code;
    // When true, a short answer must give the failed text; when false, the call must still give
    // the ok text.
    bool checkSize;
    std::function<std::string(USBDevice&)> call;
    std::string ok;       // with the simulated driver's state as the rows before leave it
    std::string failed;   // when the driver call fails
    std::string payload;  // the first 16 payload bytes sent, in hex
    std::string closed = "";  // when the handle is closed; empty: as failed
};

// 32 hex digits, that is 16 zero bytes: the expected payload of calls that send no arguments.
const std::string kZeros(32, '0');

// Pads with zeros to 32 digits. The input may not be longer than that, since substr throws when
// its start lies past the end; the 20-byte configuration payload is therefore written out in full.
std::string hexWords(const std::string& bytes)
{
    return bytes + kZeros.substr(bytes.size());
}

// The order of the rows matters: setBufferSize(128) comes before the getter that expects 128, and
// setRouting(true, 5, 9) before the getter that expects 9. A new row that changes state can alter
// the ok text of those below it.
std::vector<Op> operations()
{
    using D = USBDevice;
    // Taking long long lets bools, counts and enum values share one formatter, with -1 kept as
    // "-1".
    auto num = [](long long v) { return std::to_string(v); };
    // Used by two rows with different expectations: first the configuration the device starts
    // with, then the one that setConfiguration left.
    const auto currentConfiguration =
        filling<ZX_DeviceConfiguration>([](D& d, auto& r) { return d.getCurrentConfiguration(r); });
    // Payload words are little-endian, so buffer size 128 is 80000000. The WM register calls pack
    // 16-bit values instead: 3, 4 and 0x1234 become 0300 0400 3412, and the 4660 they answer is
    // 0x1234 in decimal. The routing calls have no fixed failure value but return their second
    // argument, here 5.
    return {
        {"setDigitalOutSelector", 3, false, [=](D& d) { return num(d.setDigitalOutSelector(5)); }, "1", "0",
         hexWords("05000000")},
        {"getDigitalOutSelector", 2, true, [=](D& d) { return num(d.getDigitalOutSelector()); }, "5", "-1", kZeros},
        {"getCountConfigurations", 6, true, [=](D& d) { return num(d.getCountConfigurations()); }, "3", "0", kZeros},
        {"getConfiguration", 7, true,
         filling<ZX_DeviceConfiguration>([](D& d, auto& r) { return d.getConfiguration(2, r); }), "1 2,96000,2,2,24",
         "0 u,u,u,u,u", hexWords("02000000")},
        {"getCurrentConfiguration", 8, true, currentConfiguration, "1 1,48000,2,2,24", "0 u,u,u,u,u", kZeros},
        {"setConfiguration", 9, true, filling<ZX_DeviceConfiguration>([](D& d, auto& r) {
             // Five words go out: 44100 is 0xAC44, sent as 44AC0000, and 24 is 0x18. The record r
             // receives the configuration that the driver answers.
             return d.setConfiguration({{0, 44100, 2, 2, 24}}, r);
         }),
         "1 0,44100,2,2,24", "0 u,u,u,u,u", "0000000044AC0000020000000200000018000000"},
        {"getCountBufferSizes", 10, true, [=](D& d) { return num(d.getCountBufferSizes()); }, "5", "0", kZeros},
        {"getBufferSize", 11, true, [=](D& d) { return num(d.getBufferSize(3)); }, "512", "0", hexWords("03000000")},
        {"setBufferSize", 13, true, [=](D& d) { return num(d.setBufferSize(128)); }, "128", "0", hexWords("80000000")},
        {"getCurrentBufferSize", 12, true, [=](D& d) { return num(d.getCurrentBufferSize()); }, "128", "0", kZeros},
        // The buffer size did not touch the configuration.
        {"getCurrentConfiguration after setBufferSize", 8, true, currentConfiguration, "1 0,44100,2,2,24",
         "0 u,u,u,u,u", kZeros},
        {"canClockSource 1", 14, true, [=](D& d) { return num(d.canClockSource(ZXE_ClockSource(1))); }, "1", "0",
         hexWords("01000000")},
        {"canClockSource 7", 14, true, [=](D& d) { return num(d.canClockSource(ZXE_ClockSource(7))); }, "0", "0",
         hexWords("07000000")},
        {"setClockSource", 16, true, [=](D& d) { return num(d.setClockSource(ZXE_ClockSource(1))); }, "1", "-1",
         hexWords("01000000")},
        {"getCurrentClockSource", 15, true, [=](D& d) { return num(d.getCurrentClockSource()); }, "1", "-1", kZeros},
        {"getDigitalStatus", 17, true, filling<ZX_DigitalStatus>([](D& d, auto& r) { return d.getDigitalStatus(r); }),
         "1 1,48000", "0 u,u", kZeros},
        {"setUSB1Mode", 26, true, [=](D& d) { return num(d.setUSB1Mode(ZXE_USB1Mode(2))); }, "2", "-1",
         hexWords("02000000")},
        {"getUSB1Mode", 25, true, [=](D& d) { return num(d.getUSB1Mode()); }, "2", "-1", kZeros},
        {"setDigitalOutMode", 28, true, [=](D& d) { return num(d.setDigitalOutMode(ZXE_DigitalOutMode(3))); }, "3",
         "-1", hexWords("03000000")},
        {"getDigitalOutMode", 27, true, [=](D& d) { return num(d.getDigitalOutMode()); }, "3", "-1", kZeros},
        {"readLevelInfo", 35, true, filling<ZX_LevelInfo>([](D& d, auto& r) { return d.readLevelInfo(r); }),
         "1 " + repeat("0", 16), "0 " + repeat("0", 16), kZeros, "0 " + repeat("u", 16)},
        {"resumeStreaming", 37, true, [=](D& d) { return num(d.resumeStreaming()); }, "1", "0", kZeros},
        {"suspendStreaming", 38, true, [=](D& d) { return num(d.suspendStreaming()); }, "1", "0", kZeros},
        {"setRouting", 40, true, [=](D& d) { return num(d.setRouting(true, 5, 9)); }, "9", "5",
         hexWords("010000000500000009000000")},
        {"getRouting", 39, true, [=](D& d) { return num(d.getRouting(true, 5)); }, "9", "5",
         hexWords("010000000500000005000000")},
        {"setWMRegister", 42, true, [=](D& d) { return num(d.setWMRegister(3, 4, 0x1234)); }, "4660", "0",
         hexWords("030004003412")},
        {"getWMRegister", 41, true, [=](D& d) { return num(d.getWMRegister(3, 4)); }, "4660", "0",
         hexWords("030004000000")},
    };
}

}  // namespace

// Each row: one call with its code and payload, the value it answers, and its
// failure value when the call fails or (with the size check) answers short.
TEST_F(DeviceApiAudioControl, EveryOperationsCodePayloadAndFailureValue)
{
    // Each operation runs three times: normally, with the driver call failing, and with a short
    // answer. Setters repeat the same arguments, so the state that later rows expect stays the
    // same.
    for (const Op& op : operations()) {
        SCOPED_TRACE(op.name);
        std::vector<kv30test::MethodCall> sent;
        {
            kv30test::MethodCapture capture;
            EXPECT_EQ(op.call(*device), op.ok);
            sent = capture.calls();
        }
        // Exactly one driver call per operation; a setter takes its result from the answer and
        // does not read back.
        ASSERT_EQ(sent.size(), 1u);
        const auto& in = sent[0].in;
        ASSERT_EQ(in.size(), 260u);
        // The code is the first little-endian word and the payload starts at byte 4. The top byte
        // is widened to unsigned before the shift, so it cannot run into the sign bit of an int.
        EXPECT_EQ(in[0] | in[1] << 8 | in[2] << 16 | uint32_t(in[3]) << 24, op.code);
        // Compares as many bytes as the row spells out: 16 for most rows, 20 for setConfiguration.
        EXPECT_EQ(hexBytes(in.data() + 4, op.payload.size() / 2), op.payload);

        {
            const auto f = fault({"fail-code", std::to_string(op.code)});
            EXPECT_EQ(op.call(*device), op.failed);
        }
        {
            const auto f = fault({"short-code", std::to_string(op.code), "100"});
            EXPECT_EQ(op.call(*device), op.checkSize ? op.failed : op.ok);
        }
    }
}

TEST_F(DeviceApiAudioControl, ClosedHandleGivesTheFailureValueWithoutACall)
{
    // The trace is cleared after closing, so whatever close itself sends does not count against
    // the final check for no calls.
    device->close();
    clearTrace();
    for (const Op& op : operations()) {
        SCOPED_TRACE(op.name);
        // readLevelInfo is the row that needs its own text: a failed driver call zeroes its
        // record, while a closed handle leaves it untouched.
        EXPECT_EQ(op.call(*device), op.closed.empty() ? op.failed : op.closed);
    }
    EXPECT_FALSE(device->getTirnCpldDigitalMon());
    EXPECT_FALSE(device->setTirnCpldMixOutSel(true));
    const unsigned char byte = 1;
    // An open handle accepts a transfer of length 0, as the CPort test shows, so the false here
    // comes from the closed handle.
    EXPECT_FALSE(device->sendCPortBytes(0, &byte));
    EXPECT_TRUE(methodCalls().empty());
}

TEST_F(DeviceApiAudioControl, CpldSettersChangeOneBitOfWhatTheyRead)
{
    // Each row starts from the byte the row before wrote. Mix-out is bit 0x08 and the monitor
    // 0x10, so 0x10 becomes 0x18 and then 0x08: the other bit survives each change.
    const struct {
        const char* name;
        std::function<bool(USBDevice&)> set;
        uint8_t before, written;
    } cases[] = {
        {"mix-out on", [](USBDevice& d) { return d.setTirnCpldMixOutSel(true); }, 0x10, 0x18},
        {"monitor off", [](USBDevice& d) { return d.setTirnCpldDigitalMon(false); }, 0x18, 0x08},
        {"monitor on", [](USBDevice& d) { return d.setTirnCpldDigitalMon(true); }, 0x08, 0x18},
        {"mix-out off", [](USBDevice& d) { return d.setTirnCpldMixOutSel(false); }, 0x18, 0x10},
    };
    // Bring the device's byte to 0x10 first.
    ASSERT_TRUE(device->setTirnCpldDigitalMon(true));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        clearTrace();
        EXPECT_TRUE(c.set(*device));
        // Taken before the getters below run, because they make driver calls of their own.
        const auto calls = methodCalls();
        ASSERT_EQ(calls.size(), 2u);
        EXPECT_EQ(calls[0].substr(0, 2), "4 ");
        EXPECT_EQ(traceField(calls[0], "in"), kZeros);
        EXPECT_EQ(traceField(calls[0], "out").substr(0, 2), hexBytes(&c.before, 1));
        EXPECT_EQ(calls[1].substr(0, 2), "5 ");
        EXPECT_EQ(traceField(calls[1], "in").substr(0, 2), hexBytes(&c.written, 1));
        EXPECT_EQ(device->getTirnCpldMixOutSel(), (c.written & 0x08) != 0);
        EXPECT_EQ(device->getTirnCpldDigitalMon(), (c.written & 0x10) != 0);
    }

    // A failed read writes nothing.
    {
        const auto f = fault({"fail-code", "4"});
        clearTrace();
        EXPECT_FALSE(device->setTirnCpldMixOutSel(true));
        EXPECT_FALSE(device->getTirnCpldMixOutSel());
        EXPECT_TRUE(callsOfCode(5).empty());
    }
    // Here the read works and only the write fails, which the setter must still report.
    const auto f = fault({"fail-code", "5"});
    EXPECT_FALSE(device->setTirnCpldDigitalMon(false));
}

// The length travels in a single byte at offset 4 and the data starts at offset 5, so a full piece
// of 255 fills the 260-byte block exactly. 600 bytes therefore go as 255, 255 and 90.
TEST_F(DeviceApiAudioControl, CPortTransfersGoInPiecesOf255)
{
    unsigned char bytes[600];
    // The pattern makes the pieces differ: bytes 0, 255 and 510 hold 0, 249 and 242, so a piece
    // taken from the wrong offset is noticed.
    for (size_t i = 0; i < sizeof bytes; ++i)
        bytes[i] = static_cast<unsigned char>(i * 7);
    std::vector<kv30test::MethodCall> pieces;
    {
        kv30test::MethodCapture capture;
        EXPECT_TRUE(device->sendCPortBytes(sizeof bytes, bytes));
        pieces = capture.calls();
    }
    ASSERT_EQ(pieces.size(), 3u);
    const size_t starts[] = {0, 255, 510};
    const unsigned char lengths[] = {255, 255, 90};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const auto& in = pieces[i].in;
        ASSERT_EQ(in.size(), 260u);
        EXPECT_EQ(in[0], 36);
        EXPECT_EQ(in[4], lengths[i]);
        EXPECT_EQ(hexBytes(in.data() + 5, lengths[i]), hexBytes(bytes + starts[i], lengths[i])) << "the whole piece";
    }

    // With an open handle, nothing to send counts as success, be it a zero length or a null
    // buffer. A null device, or a null buffer given to writeCPortData, is a failure. None of the
    // four reaches the driver.
    clearTrace();
    EXPECT_TRUE(device->sendCPortBytes(0, bytes));
    EXPECT_TRUE(device->sendCPortBytes(5, nullptr));
    EXPECT_FALSE(USBDevice::sendCPortBytesStatic(nullptr, bytes, 5));
    EXPECT_FALSE(device->writeCPortData(nullptr, 5));
    EXPECT_TRUE(methodCalls().empty());
    // Exactly one full piece must not be followed by an empty second one.
    EXPECT_TRUE(USBDevice::sendCPortBytesStatic(device, bytes, 255));
    EXPECT_EQ(callsOfCode(36).size(), 1u);

    // No size check on the pieces; a failed piece fails the transfer.
    {
        const auto f = fault({"short-code", "36", "8"});
        EXPECT_TRUE(device->sendCPortBytes(300, bytes));
    }
    const auto f = fault({"fail-code", "36"});
    clearTrace();
    // The first of three pieces fails and the other two are not sent.
    EXPECT_FALSE(device->sendCPortBytes(600, bytes));
    EXPECT_EQ(callsOfCode(36).size(), 1u);
}

// The device goes away after the first piece: the transfer stops there.
TEST_F(DeviceApiAudioControl, CPortTransferStopsAtAFailingPiece)
{
    unsigned char bytes[600] = {};
    // Set directly and not through fault(), whose returned object would clear the fault when it
    // goes.
    sim.must({"fault", "set", id, "vanish-after", "1"});  // nothing is left to clear afterwards
    EXPECT_FALSE(device->sendCPortBytes(sizeof bytes, bytes));
    const auto pieces = callsOfCode(36);
    ASSERT_EQ(pieces.size(), 1u);
    // The traced piece itself succeeded, so the false result comes from the next one.
    EXPECT_NE(pieces[0].find("-> ok"), std::string::npos) << pieces[0];
}
