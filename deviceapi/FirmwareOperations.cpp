/*
 * Reads firmware and driver versions and the device descriptor, and starts firmware preparation
 * and re-enumeration. Each operation goes through the USBDevice's open connection, either as a
 * driver command or as a vendor request to the device, and returns false when there is none. Both
 * versions are brought to one packed 32-bit word before they are split into fields.
 */
#include "deviceapi/USBDevice.h"

#include "deviceapi/DispatchPayload.h"

#include <cstdio>
#include <cstring>

using namespace zxapi_payload;

namespace {

// The highest byte is the major number: 0x01020304 gives major 1, minor 2, release 3, build 4.
void unpackVersionWord(ZxVersion& version, uint32_t word)
{
    version.major = static_cast<int32_t>((word >> 24) & 0xFF);
    version.minor = static_cast<int32_t>((word >> 16) & 0xFF);
    version.release = static_cast<int32_t>((word >> 8) & 0xFF);
    version.build = static_cast<int32_t>(word & 0xFF);
}

}  // namespace

bool USBDevice::getFirmwareVersion(ZxVersion& version, bool direct)
{
    version = ZxVersion{};
    if (!isOpen())
        return false;

    uint32_t word = 0;
    if (!direct) {
        ZX_Dispatch record = makeRecord(ZXCMD_FirmwareVersionWord);
        if (!dispatch(record, false))
            return false;
        word = zxapi_payload::word(record, 0);
    }
    // A zero word from the driver counts as no answer, so the device is then asked itself, as it
    // is when direct is set.
    if (direct || word == 0) {
        unsigned char bytes[3] = {0, 0, 0};
        if (!request(EDirectionDeviceToHost, EDRQ_Vendor, EDRQ_Device, kZXRequestFirmwareVersion, 0, 0,
                     reinterpret_cast<char*>(bytes), sizeof bytes, true))
            return false;
        // The third byte holds minor and release as two decimal digits: bytes {0x62, 1, 23} give
        // 0x01020362, version 1.2.3 with buildChar 'b'. The casts keep the shifts unsigned.
        word = uint32_t(bytes[1]) << 24 | uint32_t(bytes[2] / 10) << 16 | uint32_t(bytes[2] % 10) << 8 | bytes[0];
        std::printf("fwupdater %08X\n", word);
    }

    unpackVersionWord(version, word);
    version.buildChar = static_cast<char>(word & 0xFF);
    _zxapiMakeVersionStringFirmware(version);

    ZX_Dispatch text = makeRecord(ZXCMD_FirmwareVersionText);
    // The text is optional: if this command fails, the version already found still counts as
    // success.
    if (dispatch(text, false)) {
        std::memcpy(version.reportedText, text.payload, sizeof version.reportedText);
        version.reportedText[sizeof version.reportedText - 1] = '\0';
    }
    return true;
}

// USBDevice::open stores this result in mDriverVersion, whose major number later decides the
// request layout.
bool USBDevice::getDriverVersion(ZxVersion& version)
{
    version = ZxVersion{};
    if (!isOpen())
        return false;
    uint32_t word = 0;
    unsigned long returned = 0;
    if (!DeviceIoControl(mConnection.load(), 41, nullptr, 0, &word, sizeof word, &returned, nullptr))
        return false;
    unpackVersionWord(version, word);
    version.buildChar = '0';
    _zxapiMakeVersionString(version);
    return true;
}

bool USBDevice::getDeviceDescriptor(ZX_DeviceDescriptor& descriptor)
{
    // Unlike the version calls, this leaves the caller's structure untouched when the device is
    // closed.
    if (!isOpen())
        return false;
    descriptor = ZX_DeviceDescriptor{};
    unsigned long returned = 0;
    return DeviceIoControl(mConnection.load(), 38, nullptr, 0, &descriptor, sizeof descriptor, &returned, nullptr);
}

bool USBDevice::prepareFirmwareUpdate()
{
    ZX_Dispatch record = makeRecord(ZXCMD_PrepareFirmwareUpdate);
    return dispatch(record, true);
}

bool USBDevice::replugDevice(bool layoutFlag)
{
    if (!isOpen())
        return false;
    return request(EDirectionHostToDevice, EDRQ_Vendor, EDRQ_Device, kZXRequestReEnumerate, 0, 0, nullptr, 0,
                   layoutFlag);
}
