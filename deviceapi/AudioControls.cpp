/*
 * Turns the audio settings of a USBDevice into driver commands and their answers back into plain
 * values. Each command is built as one ZX_Dispatch record, its arguments are written into the
 * payload, and dispatch() carries it; answers are read from the same payload, over the arguments.
 * The small helpers cover the common shapes: one word, a fixed record, or a bit of the CPLD status
 * byte. Failures come back as false or as a fallback value, so the fallback of each method is part
 * of its contract.
 */
#include "deviceapi/USBDevice.h"

#include "deviceapi/DispatchPayload.h"

#include <algorithm>
#include <cstring>

using namespace zxapi_payload;

namespace {

// One call carrying word 0; answers word 0, or failValue.
uint32_t callWord(USBDevice& device, uint32_t code, uint32_t value, uint32_t failValue)
{
    ZX_Dispatch record = makeRecord(code);
    setWord(record, 0, value);
    return device.dispatch(record, true) ? word(record, 0) : failValue;
}

// For commands without an argument. The overloads differ only in length: here the last number is
// the fallback, so callWord(*this, code, 0) sends no 0 but returns it on failure.
uint32_t callWord(USBDevice& device, uint32_t code, uint32_t failValue)
{
    ZX_Dispatch record = makeRecord(code);
    return device.dispatch(record, true) ? word(record, 0) : failValue;
}

// All bits set, so a failed call reads as -1 once cast to a signed 32-bit number.
constexpr uint32_t kFail = static_cast<uint32_t>(-1);

// Copies the answer from the start of the payload. On failure out keeps what it held, so callers
// must test the result before using it.
template <class Record>
bool callRecord(USBDevice& device, ZX_Dispatch& record, Record& out)
{
    if (!device.dispatch(record, true))
        return false;
    std::memcpy(&out, record.payload, sizeof out);
    return true;
}

// Leaves the status byte in payload[0] and hands back the whole record, which changeCpldBit reuses
// for its write.
bool readCpld(USBDevice& device, ZX_Dispatch& record)
{
    record = makeRecord(ZXCMD_ReadTirnCpld);
    record.payload[0] = 0;
    return device.dispatch(record, false);
}

// Reads the status byte first, because the write replaces all of it and the other bits must
// survive. With status 0x18, switching off mask 0x08 writes 0x10; switching it on again writes
// 0x18. If the read fails, nothing is written.
bool changeCpldBit(USBDevice& device, uint8_t mask, bool on)
{
    ZX_Dispatch record;
    if (!readCpld(device, record))
        return false;
    record.code = ZXCMD_WriteTirnCpld;
    record.payload[0] = on ? (record.payload[0] | mask) : (record.payload[0] & ~mask);
    return device.dispatch(record, false);
}

}  // namespace

int USBDevice::getDigitalOutSelector()
{
    return static_cast<int32_t>(callWord(*this, ZXCMD_GetDigitalOutSelector, kFail));
}

bool USBDevice::setDigitalOutSelector(long selector)
{
    ZX_Dispatch record = makeRecord(ZXCMD_SetDigitalOutSelector);
    setWord(record, 0, static_cast<uint32_t>(selector));
    return dispatch(record, false);
}

// False means either a clear bit or a failed read; the two cannot be told apart here.
bool USBDevice::getTirnCpldMixOutSel()
{
    ZX_Dispatch record;
    return readCpld(*this, record) && (record.payload[0] & kZXCpldMixOutSel) != 0;
}

bool USBDevice::getTirnCpldDigitalMon()
{
    ZX_Dispatch record;
    return readCpld(*this, record) && (record.payload[0] & kZXCpldDigitalMon) != 0;
}

bool USBDevice::setTirnCpldMixOutSel(bool on)
{
    return changeCpldBit(*this, kZXCpldMixOutSel, on);
}

bool USBDevice::setTirnCpldDigitalMon(bool on)
{
    return changeCpldBit(*this, kZXCpldDigitalMon, on);
}

unsigned long USBDevice::getCountConfigurations()
{
    return callWord(*this, ZXCMD_GetCountConfigurations, 0);
}

bool USBDevice::getConfiguration(unsigned long index, ZX_DeviceConfiguration& config)
{
    ZX_Dispatch record = makeRecord(ZXCMD_GetConfiguration);
    setWord(record, 0, static_cast<uint32_t>(index));
    return callRecord(*this, record, config);
}

bool USBDevice::getCurrentConfiguration(ZX_DeviceConfiguration& config)
{
    ZX_Dispatch record = makeRecord(ZXCMD_GetCurrentConfiguration);
    return callRecord(*this, record, config);
}

// result receives the driver's answer, not a copy of wanted, and stays unchanged if the call
// fails.
bool USBDevice::setConfiguration(ZX_DeviceConfiguration wanted, ZX_DeviceConfiguration& result)
{
    ZX_Dispatch record = makeRecord(ZXCMD_SetConfiguration);
    std::memcpy(record.payload, &wanted, sizeof wanted);
    return callRecord(*this, record, result);
}

unsigned long USBDevice::getCountBufferSizes()
{
    return callWord(*this, ZXCMD_GetCountBufferSizes, 0);
}

unsigned long USBDevice::getBufferSize(unsigned long index)
{
    return callWord(*this, ZXCMD_GetBufferSize, static_cast<uint32_t>(index), 0);
}

unsigned long USBDevice::getCurrentBufferSize()
{
    return callWord(*this, ZXCMD_GetCurrentBufferSize, 0);
}

// Its own command code: 9 would change the configuration instead.
unsigned long USBDevice::setBufferSize(unsigned long size)
{
    return callWord(*this, ZXCMD_SetBufferSize, static_cast<uint32_t>(size), 0);
}

bool USBDevice::canClockSource(ZXE_ClockSource source)
{
    // Only an answer of exactly 1 means yes; a failed call gives 0 and so counts as no.
    return callWord(*this, ZXCMD_CanClockSource, static_cast<uint32_t>(source), 0) == 1;
}

ZXE_ClockSource USBDevice::getCurrentClockSource()
{
    return static_cast<ZXE_ClockSource>(callWord(*this, ZXCMD_GetCurrentClockSource, kFail));
}

// Returns the source the driver answers with, which need not be the one asked for; a failure gives
// kFail cast to the enum.
ZXE_ClockSource USBDevice::setClockSource(ZXE_ClockSource source)
{
    return static_cast<ZXE_ClockSource>(callWord(*this, ZXCMD_SetClockSource, static_cast<uint32_t>(source), kFail));
}

bool USBDevice::getDigitalStatus(ZX_DigitalStatus& status)
{
    ZX_Dispatch record = makeRecord(ZXCMD_GetDigitalStatus);
    setWord(record, 0, 0);
    setWord(record, 1, 0);
    return callRecord(*this, record, status);
}

ZXE_USB1Mode USBDevice::getUSB1Mode()
{
    return static_cast<ZXE_USB1Mode>(callWord(*this, ZXCMD_GetUSB1Mode, kFail));
}

ZXE_USB1Mode USBDevice::setUSB1Mode(ZXE_USB1Mode mode)
{
    return static_cast<ZXE_USB1Mode>(callWord(*this, ZXCMD_SetUSB1Mode, static_cast<uint32_t>(mode), kFail));
}

ZXE_DigitalOutMode USBDevice::getDigitalOutMode()
{
    return static_cast<ZXE_DigitalOutMode>(callWord(*this, ZXCMD_GetDigitalOutMode, kFail));
}

ZXE_DigitalOutMode USBDevice::setDigitalOutMode(ZXE_DigitalOutMode mode)
{
    return static_cast<ZXE_DigitalOutMode>(
        callWord(*this, ZXCMD_SetDigitalOutMode, static_cast<uint32_t>(mode), kFail));
}

bool USBDevice::readLevelInfo(ZX_LevelInfo& info)
{
    if (!isOpen())
        return false;
    ZX_Dispatch record = makeRecord(ZXCMD_ReadLevelInfo);
    if (callRecord(*this, record, info))
        return true;
    // A failed read clears the levels, so no old values are shown; with the device not open, info
    // is left untouched.
    info = ZX_LevelInfo{};
    return false;
}

bool USBDevice::sendCPortBytes(unsigned long count, const unsigned char* bytes)
{
    if (!isOpen())
        return false;
    if (count == 0 || bytes == nullptr)
        return true;
    while (count > 0) {
        // The length must fit in payload byte 0, and 1 + 255 bytes exactly fill the 256-byte
        // payload. A count of 600 goes out as 255, 255 and 90. If a piece fails, the ones before
        // it have already been sent.
        const unsigned long piece = std::min<unsigned long>(count, kZXCPortChunkMax);
        ZX_Dispatch record = makeRecord(ZXCMD_SendCPortBytes);
        record.payload[0] = static_cast<uint8_t>(piece);
        std::memcpy(record.payload + 1, bytes, piece);
        if (!dispatch(record, false))
            return false;
        bytes += piece;
        count -= piece;
    }
    return true;
}

// Callback form of sendCPortBytes: context must be a USBDevice pointer, and count and bytes come
// in the opposite order.
bool USBDevice::sendCPortBytesStatic(void* context, const unsigned char* bytes, unsigned long count)
{
    if (context == nullptr)
        return false;
    return static_cast<USBDevice*>(context)->sendCPortBytes(count, bytes);
}

bool USBDevice::writeCPortData(CPortBase*, unsigned long)
{
    return false;
}

bool USBDevice::resumeStreaming()
{
    ZX_Dispatch record = makeRecord(ZXCMD_ResumeStreaming);
    return dispatch(record, true);
}

bool USBDevice::suspendStreaming()
{
    // Unlike resumeStreaming, success of the call is not enough: word 0 of the answer must also be
    // non-zero.
    return callWord(*this, ZXCMD_SuspendStreaming, 0) != 0;
}

int USBDevice::getRouting(bool flag, int index)
{
    ZX_Dispatch record = makeRecord(ZXCMD_GetRouting);
    setWord(record, 0, flag ? 1 : 0);
    setWord(record, 1, static_cast<uint32_t>(index));
    // Word 2 carries the answer back and starts out as the index, the same value that is returned
    // when the call fails.
    setWord(record, 2, static_cast<uint32_t>(index));
    return dispatch(record, true) ? static_cast<int32_t>(word(record, 2)) : index;
}

int USBDevice::setRouting(bool flag, int index, int value)
{
    ZX_Dispatch record = makeRecord(ZXCMD_SetRouting);
    setWord(record, 0, flag ? 1 : 0);
    setWord(record, 1, static_cast<uint32_t>(index));
    setWord(record, 2, static_cast<uint32_t>(value));
    return dispatch(record, true) ? static_cast<int32_t>(word(record, 2)) : index;
}

// The two selecting halfwords come first and the value is answered in the third. A result of 0 may
// also mean that the call failed.
unsigned short USBDevice::getWMRegister(unsigned short first, unsigned short second)
{
    ZX_Dispatch record = makeRecord(ZXCMD_GetWMRegister);
    setHalfword(record, 0, first);
    setHalfword(record, 1, second);
    setHalfword(record, 2, 0);
    return dispatch(record, true) ? halfword(record, 2) : 0;
}

unsigned short USBDevice::setWMRegister(unsigned short first, unsigned short second, unsigned short value)
{
    ZX_Dispatch record = makeRecord(ZXCMD_SetWMRegister);
    setHalfword(record, 0, first);
    setHalfword(record, 1, second);
    setHalfword(record, 2, value);
    return dispatch(record, true) ? halfword(record, 2) : 0;
}
