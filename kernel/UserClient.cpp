/*
 * Takes one driver call from its first checks to its trace note. callDriver checks the selector
 * and the record's size, works on a copy of the record, and writes to the caller's buffer only on
 * success. In between, handle answers the shared commands, passes USB requests to usbRequest and
 * leaves the rest to the device, all of them changing the same record in place. Each path returns
 * a result and a note, which callDriver puts behind the command's name.
 */
#include "kernel/UserClient.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include <kv30/Wire.h>

#include "kernel/Payload.h"

namespace kv30::kernel {

namespace ret = wire::ret;

// Serves the trace only: a code named "unknown" here still reaches the device through the default
// case of handle.
const char* commandName(uint32_t code) {
  switch (code) {
    case ZXCMD_GetDigitalOutSelector: return "GetDigitalOutSelector";
    case ZXCMD_SetDigitalOutSelector: return "SetDigitalOutSelector";
    case ZXCMD_ReadTirnCpld: return "ReadTirnCpld";
    case ZXCMD_WriteTirnCpld: return "WriteTirnCpld";
    case ZXCMD_GetCountConfigurations: return "GetCountConfigurations";
    case ZXCMD_GetConfiguration: return "GetConfiguration";
    case ZXCMD_GetCurrentConfiguration: return "GetCurrentConfiguration";
    case ZXCMD_SetConfiguration: return "SetConfiguration";
    case ZXCMD_GetCountBufferSizes: return "GetCountBufferSizes";
    case ZXCMD_GetBufferSize: return "GetBufferSize";
    case ZXCMD_GetCurrentBufferSize: return "GetCurrentBufferSize";
    case ZXCMD_SetBufferSize: return "SetBufferSize";
    case ZXCMD_CanClockSource: return "CanClockSource";
    case ZXCMD_GetCurrentClockSource: return "GetCurrentClockSource";
    case ZXCMD_SetClockSource: return "SetClockSource";
    case ZXCMD_GetDigitalStatus: return "GetDigitalStatus";
    case ZXCMD_InfoText0: return "InfoText0";
    case ZXCMD_InfoText1: return "InfoText1";
    case ZXCMD_InfoFlag: return "InfoFlag";
    case ZXCMD_DeviceDescriptor: return "DeviceDescriptor";
    case ZXCMD_DriverVersion: return "DriverVersion";
    case ZXCMD_FirmwareVersionWord: return "FirmwareVersionWord";
    case ZXCMD_FirmwareVersionText: return "FirmwareVersionText";
    case ZXCMD_GetUSB1Mode: return "GetUSB1Mode";
    case ZXCMD_SetUSB1Mode: return "SetUSB1Mode";
    case ZXCMD_GetDigitalOutMode: return "GetDigitalOutMode";
    case ZXCMD_SetDigitalOutMode: return "SetDigitalOutMode";
    case ZXCMD_PrepareFirmwareUpdate: return "PrepareFirmwareUpdate";
    case ZXCMD_USBRequest: return "USBRequest";
    case ZXCMD_ReadLevelInfo: return "ReadLevelInfo";
    case ZXCMD_SendCPortBytes: return "SendCPortBytes";
    case ZXCMD_ResumeStreaming: return "ResumeStreaming";
    case ZXCMD_SuspendStreaming: return "SuspendStreaming";
    case ZXCMD_GetRouting: return "GetRouting";
    case ZXCMD_SetRouting: return "SetRouting";
    case ZXCMD_GetWMRegister: return "GetWMRegister";
    case ZXCMD_SetWMRegister: return "SetWMRegister";
    case ZXCMD_InfoRaw: return "InfoRaw";
    default: return "unknown";
  }
}

std::string hex(const uint8_t* p, size_t n) {
  std::string s;
  // Room for two digits and the closing zero. Bytes 0x0A 0xFF give "0AFF".
  char b[4];
  for (size_t i = 0; i < n; ++i) {
    std::snprintf(b, sizeof b, "%02X", p[i]);
    s += b;
  }
  return s;
}

namespace {

// What a handler passes back to callDriver. The defaults mean success with nothing to follow, so a
// simple command only has to fill the payload.
struct Handled {
  int32_t result = ret::Success;
  After after = After::Nothing;
  std::string note;
};

// The two layouts carry the same fields in a different order.
template <typename Layout>
uint8_t* readRequest(ZX_Dispatch& rec, UsbSetup& s, uint32_t& length) {
  Layout r;
  // Copies as many bytes as the layout has, so a layout must not be larger than ZX_Dispatch.
  std::memcpy(&r, &rec, sizeof r);
  // Each mask keeps a part within its own bits: direction 0x80, type 0x40 and recipient 0 give
  // 0xC0, and a direction of 0xFF still adds only 0x80.
  s.bmRequestType = static_cast<uint8_t>((r.direction & 0x80) | (r.type & 0x60) | (r.recipient & 0x1F));
  s.bRequest = r.bRequest;
  s.wValue = r.wValue;
  s.wIndex = r.wIndex;
  length = r.length;
  // Points into rec, not into the local copy, so that the device reads and writes the record
  // itself. Layout offsets count from the start of the record and the payload starts 4 bytes in,
  // hence the subtraction.
  return rec.payload + (offsetof(Layout, data) - 4);
}

Handled usbRequest(Device& device, const DriverConfig& config, ZX_Dispatch& rec) {
  UsbSetup s;
  uint32_t length;
  uint8_t* data = config.headerFirst() ? readRequest<ZX_RequestHeaderFirst>(rec, s, length)
                                       : readRequest<ZX_RequestDataFirst>(rec, s, length);
  const char* layout = config.headerFirst() ? "header-first" : "data-first";
  char setup[128];
  std::snprintf(setup, sizeof setup, "%s bmRequestType=0x%02X bRequest=0x%02X wValue=%u wIndex=%u length=%u", layout,
                s.bmRequestType, s.bRequest, s.wValue, s.wIndex, length);
  Handled h;
  // Checked on the full 32 bits, before the narrowing to wLength: 65537 would otherwise turn into
  // 1.
  if (length > kZXRequestDataMax) {
    h.result = ret::BadArgument;
    h.note = std::string(setup) + ": length beyond 128";
    return h;
  }
  s.wLength = static_cast<uint16_t>(length);
  // Only data going to the device is shown here; for a read, the buffer holds no answer yet. The
  // trace gets 16 bytes at most.
  std::string sent = s.deviceToHost() || !length ? "" : " data=" + hex(data, std::min<uint32_t>(length, 16));
  UsbOutcome o = device.controlRequest(s, data);
  h.result = o.result;
  h.after = o.after;
  h.note = std::string(setup) + sent + ": " + o.note;
  if (o.result == ret::Success) {
    // The count of bytes done replaces the requested length, whose place depends on the layout.
    // After a failure the field keeps the request's value.
    size_t lengthAt =
        config.headerFirst() ? offsetof(ZX_RequestHeaderFirst, length) : offsetof(ZX_RequestDataFirst, length);
    std::memcpy(reinterpret_cast<uint8_t*>(&rec) + lengthAt, &o.lenDone, sizeof o.lenDone);
    h.note += ", " + std::to_string(o.lenDone) + " bytes";
    if (s.deviceToHost() && o.lenDone) h.note += " data=" + hex(data, std::min<uint32_t>(o.lenDone, 16));
  }
  return h;
}

Handled handle(Device& device, const DriverConfig& config, uint32_t connection, ZX_Dispatch& rec) {
  // Question and answer share the record: payload bytes that a command does not write go back as
  // they came.
  Payload p(rec);
  Handled h;
  switch (rec.code) {
    case ZXCMD_DeviceDescriptor: p.store(0, device.summary()); break;
    case ZXCMD_DriverVersion: p.setWord(0, config.version); break;
    case ZXCMD_FirmwareVersionWord: p.setWord(0, device.firmwareVersionWord()); break;
    case ZXCMD_FirmwareVersionText: {
      // A field of 16 bytes: at most 15 of text, so that a closing zero remains.
      std::memset(p.bytes(), 0, 16);
      std::string t = device.firmwareVersionText();
      std::memcpy(p.bytes(), t.data(), std::min<size_t>(t.size(), 15));
      break;
    }
    case ZXCMD_PrepareFirmwareUpdate: {
      // The one command that tells the device which connection is asking.
      CommandOutcome o = device.prepare(connection);
      h.result = o.result;
      h.note = std::move(o.note);
      break;
    }
    case ZXCMD_USBRequest: return usbRequest(device, config, rec);
    default: {
      CommandOutcome o = device.command(rec, config);
      h.result = o.result;
      h.note = std::move(o.note);
      break;
    }
  }
  return h;
}

}  // namespace

DriverAnswer callDriver(Device& device, const DriverConfig& config, uint32_t connection, uint32_t selector,
                        const uint8_t* in, uint32_t inSize, uint8_t* out, uint32_t outCapacity) {
  DriverAnswer a;
  if (selector != kZXDispatchMethod) {
    a.result = ret::BadArgument;
    a.note = "method " + std::to_string(selector) + ": no such method";
    return a;
  }
  // The size must match exactly, since the copy below reads a whole record from `in`.
  if (inSize != sizeof(ZX_Dispatch)) {
    a.result = ret::BadArgument;
    a.note = "record of " + std::to_string(inSize) + " bytes, not 260";
    return a;
  }
  ZX_Dispatch rec;
  std::memcpy(&rec, in, sizeof rec);
  std::string name = std::to_string(rec.code) + " " + commandName(rec.code);
  // Taken now, because the handler may overwrite the payload with its answer.
  std::string inHex = hex(rec.payload, 16);

  // Comes before handle, so a command set to fail is not carried out, and outSize stays 0.
  if (device.failsCommand(rec.code)) {
    a.result = ret::Error;
    a.note = name + ": failed (fault)";
    return a;
  }
  Handled h = handle(device, config, connection, rec);
  a.result = h.result;
  a.note = name;
  if (!h.note.empty()) a.note += " " + h.note;
  // A USB request's own note already shows its setup and data.
  if (rec.code != ZXCMD_USBRequest) a.note += " in=" + inHex;
  // A failed request asks for nothing afterwards, as on the device's own path.
  if (a.result != ret::Success) return a;
  a.after = h.after;

  // A caller with less room gets the front of the record: a capacity of 100 yields at most 100
  // bytes.
  uint32_t size = std::min<uint32_t>(sizeof rec, outCapacity);
  // Must precede the copy, so that what the device changes in the record reaches the caller.
  device.reshapeAnswer(rec.code, rec, size, a.note);
  std::memcpy(out, &rec, size);
  a.outSize = size;
  if (rec.code != ZXCMD_USBRequest) a.note += " out=" + hex(rec.payload, 16);
  return a;
}

}  // namespace kv30::kernel
