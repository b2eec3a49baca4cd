// The records and codes of the KV-30 driver's user client, as both sides of the
// driver boundary see them. Each record is declared once, here, and its size is
// checked; every field is in the host's byte order.
//
// This header stays self-contained (only <cstdint>, <cstddef>): the device
// API and every kernel include it.
#pragma once

#include <cstddef>
#include <cstdint>

// How the user client is reached.
constexpr uint32_t kZXUserClientType = 2;   // IOServiceOpen type
constexpr uint32_t kZXDispatchMethod = 0;   // the one structure method
constexpr uint32_t kZXPayloadSize = 256;

// Every driver call: a command code and a payload whose layout the code decides.
struct ZX_Dispatch {
  uint32_t code;
  uint8_t payload[kZXPayloadSize];
};
static_assert(sizeof(ZX_Dispatch) == 260, "ZX_Dispatch is 260 bytes");
static_assert(offsetof(ZX_Dispatch, code) == 0, "code at 0");
static_assert(offsetof(ZX_Dispatch, payload) == 4, "payload at 4");

// Command codes of ZX_Dispatch.
enum ZXE_Command : uint32_t {
  ZXCMD_GetDigitalOutSelector = 2,
  ZXCMD_SetDigitalOutSelector = 3,
  ZXCMD_ReadTirnCpld = 4,
  ZXCMD_WriteTirnCpld = 5,
  ZXCMD_GetCountConfigurations = 6,
  ZXCMD_GetConfiguration = 7,
  ZXCMD_GetCurrentConfiguration = 8,
  ZXCMD_SetConfiguration = 9,
  ZXCMD_GetCountBufferSizes = 10,
  ZXCMD_GetBufferSize = 11,
  ZXCMD_GetCurrentBufferSize = 12,
  ZXCMD_SetBufferSize = 13,
  ZXCMD_CanClockSource = 14,
  ZXCMD_GetCurrentClockSource = 15,
  ZXCMD_SetClockSource = 16,
  ZXCMD_GetDigitalStatus = 17,
  ZXCMD_InfoText0 = 18,        // I/O-control code 0
  ZXCMD_InfoText1 = 19,        // I/O-control code 1
  ZXCMD_InfoFlag = 20,         // I/O-control code 39
  ZXCMD_DeviceDescriptor = 21, // I/O-control code 38
  ZXCMD_DriverVersion = 22,    // I/O-control code 41
  ZXCMD_FirmwareVersionWord = 23,
  ZXCMD_FirmwareVersionText = 24,
  ZXCMD_GetUSB1Mode = 25,
  ZXCMD_SetUSB1Mode = 26,
  ZXCMD_GetDigitalOutMode = 27,
  ZXCMD_SetDigitalOutMode = 28,
  ZXCMD_PrepareFirmwareUpdate = 33,
  ZXCMD_USBRequest = 34,
  ZXCMD_ReadLevelInfo = 35,
  ZXCMD_SendCPortBytes = 36,
  ZXCMD_ResumeStreaming = 37,
  ZXCMD_SuspendStreaming = 38,
  ZXCMD_GetRouting = 39,
  ZXCMD_SetRouting = 40,
  ZXCMD_GetWMRegister = 41,
  ZXCMD_SetWMRegister = 42,
  ZXCMD_InfoRaw = 48,          // I/O-control code 56
};

// Fields of a USB control request; their values are the bits of bmRequestType.
enum EDirection : uint32_t {
  EDirectionHostToDevice = 0x00,
  EDirectionDeviceToHost = 0x80,
};
enum EDRQ_Level : uint32_t {
  EDRQ_Standard = 0x00,
  EDRQ_Class = 0x20,
  EDRQ_Vendor = 0x40,
};
enum EDRQ_Recipient : uint32_t {
  EDRQ_Device = 0,
  EDRQ_Interface = 1,
  EDRQ_Endpoint = 2,
  EDRQ_Other = 3,
};

constexpr uint32_t kZXRequestDataMax = 128;

// Command 34 as drivers of major version 1 lay it out.
struct ZX_RequestHeaderFirst {
  uint32_t code;
  EDirection direction;
  EDRQ_Level type;
  EDRQ_Recipient recipient;
  uint8_t bRequest;
  uint8_t reserved17;
  uint16_t wValue;
  uint16_t wIndex;
  uint16_t reserved22;
  uint32_t length;  // bytes asked; the answer holds the bytes transferred
  uint8_t data[kZXRequestDataMax];
  uint8_t reserved156[104];
};
static_assert(sizeof(ZX_RequestHeaderFirst) == sizeof(ZX_Dispatch), "request fills a record");
static_assert(offsetof(ZX_RequestHeaderFirst, code) == 0, "code at 0");
static_assert(offsetof(ZX_RequestHeaderFirst, direction) == 4, "direction at 4");
static_assert(offsetof(ZX_RequestHeaderFirst, type) == 8, "type at 8");
static_assert(offsetof(ZX_RequestHeaderFirst, recipient) == 12, "recipient at 12");
static_assert(offsetof(ZX_RequestHeaderFirst, bRequest) == 16, "bRequest at 16");
static_assert(offsetof(ZX_RequestHeaderFirst, wValue) == 18, "wValue at 18");
static_assert(offsetof(ZX_RequestHeaderFirst, wIndex) == 20, "wIndex at 20");
static_assert(offsetof(ZX_RequestHeaderFirst, length) == 24, "length at 24");
static_assert(offsetof(ZX_RequestHeaderFirst, data) == 28, "data at 28");
static_assert(sizeof(EDirection) == 4 && sizeof(EDRQ_Level) == 4 && sizeof(EDRQ_Recipient) == 4,
              "direction, type and recipient are 32-bit words");

// Command 34 as every later driver lays it out.
struct ZX_RequestDataFirst {
  uint32_t code;
  uint8_t data[kZXRequestDataMax];
  uint32_t length;  // bytes asked; the answer holds the bytes transferred
  uint16_t wValue;
  uint16_t wIndex;
  EDirection direction;
  EDRQ_Level type;
  EDRQ_Recipient recipient;
  uint8_t bRequest;
  uint8_t reserved153[107];
};
static_assert(sizeof(ZX_RequestDataFirst) == sizeof(ZX_Dispatch), "request fills a record");
static_assert(offsetof(ZX_RequestDataFirst, code) == 0, "code at 0");
static_assert(offsetof(ZX_RequestDataFirst, data) == 4, "data at 4");
static_assert(offsetof(ZX_RequestDataFirst, length) == 132, "length at 132");
static_assert(offsetof(ZX_RequestDataFirst, wValue) == 136, "wValue at 136");
static_assert(offsetof(ZX_RequestDataFirst, wIndex) == 138, "wIndex at 138");
static_assert(offsetof(ZX_RequestDataFirst, direction) == 140, "direction at 140");
static_assert(offsetof(ZX_RequestDataFirst, type) == 144, "type at 144");
static_assert(offsetof(ZX_RequestDataFirst, recipient) == 148, "recipient at 148");
static_assert(offsetof(ZX_RequestDataFirst, bRequest) == 152, "bRequest at 152");

// The firmware protocol: USB control requests on the device, carried by
// command 34. The image moves block by block, wIndex naming the block.
constexpr uint8_t kZXRequestFirmwareBlock = 0x55;    // vendor, wValue 0: device-to-host reads, host-to-device writes
constexpr uint8_t kZXRequestFirmwareVersion = 0x56;  // vendor, device-to-host: revision, major, minor and third
constexpr uint8_t kZXRequestReEnumerate = 0x52;      // vendor, host-to-device, no data
constexpr uint8_t kZXRequestCommit = 0x0B;           // standard, host-to-device, no data, wIndex kZXCommitIndex
constexpr uint16_t kZXCommitIndex = 1;
constexpr uint32_t kZXFirmwareBlockSize = 64;
constexpr uint32_t kZXFirmwareBlockCount = 96;
constexpr uint32_t kZXFirmwareImageSize = kZXFirmwareBlockSize * kZXFirmwareBlockCount;
static_assert(kZXFirmwareImageSize == 6144, "the image is 6144 bytes");

// The general-interest message the driver sends about a device. Word 0 holds
// the record's own size, which is how a receiver recognises it.
constexpr uint32_t kZXInterestMessageType = 0xE0000130;
constexpr uint32_t kZXInterestRecordTag = 36;
struct ZX_InterestMessage {
  uint32_t tag;   // kZXInterestRecordTag
  uint32_t code;  // notification code
  uint32_t reserved[7];
};
static_assert(sizeof(ZX_InterestMessage) == kZXInterestRecordTag, "interest record is 36 bytes");

// The device summary of command 21. Only idProduct is read by the system.
struct ZX_DeviceDescriptor {
  uint16_t idVendor;
  uint16_t bcdDevice;   // firmware version, major and minor as BCD
  uint32_t locationID;
  uint16_t idProduct;
  uint8_t revision;     // the device's revision byte
  uint8_t reserved11;
  uint32_t reserved12;
};
static_assert(sizeof(ZX_DeviceDescriptor) == 16, "ZX_DeviceDescriptor is 16 bytes");
static_assert(offsetof(ZX_DeviceDescriptor, idProduct) == 8, "product ID at bytes 8 and 9");

// Payload records of the audio commands; the driver gives the words their meaning.
struct ZX_DeviceConfiguration {
  uint32_t words[5];
};
static_assert(sizeof(ZX_DeviceConfiguration) == 20, "a configuration is five words");

struct ZX_DigitalStatus {
  uint32_t words[2];
};
static_assert(sizeof(ZX_DigitalStatus) == 8, "digital status is two words");

struct ZX_LevelInfo {
  uint32_t words[16];
};
static_assert(sizeof(ZX_LevelInfo) == 64, "level information is sixteen words");

// Bits of the Tirn CPLD status byte (payload byte 0 of commands 4 and 5).
constexpr uint8_t kZXCpldMixOutSel = 0x08;
constexpr uint8_t kZXCpldDigitalMon = 0x10;

// Largest piece of a CPort transfer (payload byte 0 holds its length).
constexpr uint32_t kZXCPortChunkMax = 255;
