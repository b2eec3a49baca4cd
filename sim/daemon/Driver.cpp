/*
 * Plays the driver's side of a call: one fixed-size record comes in, and the same record goes back
 * with the answer written over its arguments. callDriver checks the call, works on its own copy of
 * the record and passes it to handle, which reads or changes the device's audio state or, for a
 * USB request, hands over to usbRequest and the device. Faults set on the device can fail a call
 * before it is carried out, or alter and shorten its answer afterwards. Each call also yields a
 * note for the trace. No lock is taken here, so calls on one device must not overlap.
 */
#include "sim/daemon/Driver.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include <kv30sim/wire.h>

namespace kv30sim {

namespace ret = wire::ret;

const char* const kDriverInfoText = "MERILO KV30 USB Audio Driver";

// Names are for the trace only; handle decides what is supported. A new command needs a case in
// both switches, or it works but is traced as "unknown".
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

namespace {

// The payload read and written as the driver's words and halfwords.
class Payload {
 public:
  // Points into the record instead of copying it, so whatever is stored here becomes part of the
  // answer. The record must outlive this object.
  explicit Payload(ZX_Dispatch& r) : p_(r.payload) {}
  // Indexes count units of their own size: word(1) and half(2) both start at byte 4.
  uint32_t word(size_t n) const { return load<uint32_t>(4 * n); }
  void setWord(size_t n, uint32_t v) { store(4 * n, v); }
  uint16_t half(size_t n) const { return load<uint16_t>(2 * n); }
  void setHalf(size_t n, uint16_t v) { store(2 * n, v); }
  // Copying bytes avoids alignment and aliasing trouble at any offset. Nothing checks the range:
  // the caller must keep at plus the size of T within the payload.
  template <typename T>
  T load(size_t at) const {
    T v;
    std::memcpy(&v, p_ + at, sizeof v);
    return v;
  }
  template <typename T>
  void store(size_t at, const T& v) {
    std::memcpy(p_ + at, &v, sizeof v);
  }
  // Fills a 64-byte text field. Clearing it first and copying at most 63 bytes leaves a
  // terminating zero and no remains of the request.
  void text(const std::string& t) {
    std::memset(p_, 0, 64);
    std::memcpy(p_, t.data(), std::min<size_t>(t.size(), 63));
  }
  uint8_t* bytes() { return p_; }

 private:
  uint8_t* p_;
};

// Two digits per byte without separators, so the bytes 0A FF give "0AFF". Each snprintf writes
// three characters with the terminator, which b has room for.
std::string hex(const uint8_t* p, size_t n) {
  std::string s;
  char b[4];
  for (size_t i = 0; i < n; ++i) {
    std::snprintf(b, sizeof b, "%02X", p[i]);
    s += b;
  }
  return s;
}

// The defaults describe plain success, so a command that has nothing to report can just break out
// of the switch in handle.
struct Handled {
  int32_t result = ret::Success;
  After after = After::Nothing;
  std::string note;
};

// The two layouts carry the same fields in a different order.
template <typename Layout>
uint8_t* readRequest(ZX_Dispatch& rec, UsbSetup& s, uint32_t& length) {
  // The layout covers the whole record, command code included, so it is copied from the start of
  // rec and not from the payload.
  Layout r;
  std::memcpy(&r, &rec, sizeof r);
  // Packs the USB setup byte: bit 7 direction, bits 5 and 6 type, bits 0 to 4 recipient. Direction
  // 0x80, type 0x40 and recipient 0 give 0xC0. The masks keep stray bits of one field out of the
  // others.
  s.bmRequestType = static_cast<uint8_t>((r.direction & 0x80) | (r.type & 0x60) | (r.recipient & 0x1F));
  s.bRequest = r.bRequest;
  s.wValue = r.wValue;
  s.wIndex = r.wIndex;
  length = r.length;
  // The offset counts from the start of the record, while the payload begins after the 4-byte
  // code, hence the 4 taken off. The pointer leads into rec, not into the local copy, so data the
  // device returns ends up in the answer.
  return rec.payload + (offsetof(Layout, data) - 4);
}

Handled usbRequest(Device& device, const DriverConfig& config, ZX_Dispatch& rec) {
  UsbSetup s;
  uint32_t length;
  uint8_t* data = config.headerFirst() ? readRequest<ZX_RequestHeaderFirst>(rec, s, length)
                                       : readRequest<ZX_RequestDataFirst>(rec, s, length);
  const char* layout = config.headerFirst() ? "header-first" : "data-first";
  char setup[128];
  std::snprintf(setup, sizeof setup, "%s bmRequestType=0x%02X bRequest=0x%02X wValue=%u wIndex=%u length=%u",
                layout, s.bmRequestType, s.bRequest, s.wValue, s.wIndex, length);
  Handled h;
  // Must come before the narrowing to 16 bits below, where a length of 65536 would turn into 0 and
  // pass, and before the data is read for the trace.
  if (length > kZXRequestDataMax) {
    h.result = ret::BadArgument;
    h.note = std::string(setup) + ": length beyond 128";
    return h;
  }
  s.wLength = static_cast<uint16_t>(length);
  // Taken before the request runs, because the device gets a writable pointer to the same bytes.
  // The trace shows at most 16 of them.
  std::string sent = s.deviceToHost() || !length ? "" : " data=" + hex(data, std::min<uint32_t>(length, 16));
  UsbOutcome o = device.controlRequest(s, data);
  h.result = o.result;
  h.after = o.after;
  h.note = std::string(setup) + sent + ": " + o.note;
  if (o.result == ret::Success) {
    // The number of bytes done replaces the requested length in the answer. The field's place
    // depends on the layout, so it must be the one the request was read with.
    size_t lengthAt = config.headerFirst() ? offsetof(ZX_RequestHeaderFirst, length)
                                           : offsetof(ZX_RequestDataFirst, length);
    std::memcpy(reinterpret_cast<uint8_t*>(&rec) + lengthAt, &o.lenDone, sizeof o.lenDone);
    h.note += ", " + std::to_string(o.lenDone) + " bytes";
    if (s.deviceToHost() && o.lenDone) h.note += " data=" + hex(data, std::min<uint32_t>(o.lenDone, 16));
  }
  return h;
}

// Arguments and answers share the payload, so each case must read its arguments before it stores
// over them. A case that stores nothing sends the request's bytes back unchanged.
Handled handle(Device& device, const DriverConfig& config, ZX_Dispatch& rec) {
  Payload p(rec);
  AudioState& a = device.audio;
  Handled h;
  // Captures h by reference and returns a copy of it, so a case can leave with one return
  // statement.
  auto fail = [&](int32_t result, std::string why) {
    h.result = result;
    h.note = std::move(why);
    return h;
  };
  switch (rec.code) {
    case ZXCMD_GetDigitalOutSelector: p.setWord(0, a.digitalOutSelector); break;
    case ZXCMD_SetDigitalOutSelector: a.digitalOutSelector = p.word(0); break;
    case ZXCMD_ReadTirnCpld: p.bytes()[0] = a.cpld; break;
    case ZXCMD_WriteTirnCpld: a.cpld = p.bytes()[0]; break;
    case ZXCMD_GetCountConfigurations: p.setWord(0, static_cast<uint32_t>(a.configurations.size())); break;
    case ZXCMD_GetConfiguration: {
      uint32_t i = p.word(0);
      if (i >= a.configurations.size()) return fail(ret::BadArgument, "no configuration " + std::to_string(i));
      p.store(0, a.configurations[i]);
      break;
    }
    case ZXCMD_GetCurrentConfiguration: p.store(0, a.configuration); break;
    case ZXCMD_SetConfiguration: a.configuration = p.load<ZX_DeviceConfiguration>(0); break;
    case ZXCMD_GetCountBufferSizes: p.setWord(0, static_cast<uint32_t>(a.bufferSizes.size())); break;
    case ZXCMD_GetBufferSize: {
      uint32_t i = p.word(0);
      if (i >= a.bufferSizes.size()) return fail(ret::BadArgument, "no buffer size " + std::to_string(i));
      p.setWord(0, a.bufferSizes[i]);
      break;
    }
    case ZXCMD_GetCurrentBufferSize: p.setWord(0, a.bufferSize); break;
    case ZXCMD_SetBufferSize: {
      uint32_t size = p.word(0);
      // A size that is not on the list is ignored without an error; the answer carries the size in
      // effect, by which the caller can tell.
      if (std::find(a.bufferSizes.begin(), a.bufferSizes.end(), size) != a.bufferSizes.end()) a.bufferSize = size;
      p.setWord(0, a.bufferSize);
      break;
    }
    case ZXCMD_CanClockSource: {
      uint32_t src = p.word(0);
      // The comparison is stored as 1 or 0.
      p.setWord(0, std::find(a.clockSources.begin(), a.clockSources.end(), src) != a.clockSources.end());
      break;
    }
    case ZXCMD_GetCurrentClockSource: p.setWord(0, a.clockSource); break;
    case ZXCMD_SetClockSource: {
      uint32_t src = p.word(0);
      // As with the buffer size, an unlisted source changes nothing and the answer names the
      // current one.
      if (std::find(a.clockSources.begin(), a.clockSources.end(), src) != a.clockSources.end()) a.clockSource = src;
      p.setWord(0, a.clockSource);
      break;
    }
    case ZXCMD_GetDigitalStatus: p.store(0, a.digitalStatus); break;
    case ZXCMD_InfoText0: p.text(kDriverInfoText); break;
    case ZXCMD_InfoText1: p.text(std::string(modelName(device.product())) + " SN " + device.serial()); break;
    case ZXCMD_InfoFlag: p.setWord(0, 1); break;
    case ZXCMD_DeviceDescriptor: p.store(0, device.descriptor()); break;
    case ZXCMD_DriverVersion: p.setWord(0, config.version); break;
    case ZXCMD_FirmwareVersionWord: p.setWord(0, device.firmwareVersionWord()); break;
    case ZXCMD_FirmwareVersionText: {
      // This field has 16 bytes, not the 64 that text() clears, so it is filled by hand with at
      // most 15 characters and a terminating zero.
      std::memset(p.bytes(), 0, 16);
      std::string t = versionText(device.reportedVersion());
      std::memcpy(p.bytes(), t.data(), std::min<size_t>(t.size(), 15));
      break;
    }
    case ZXCMD_GetUSB1Mode: p.setWord(0, a.usb1Mode); break;
    case ZXCMD_SetUSB1Mode: a.usb1Mode = p.word(0); break;
    case ZXCMD_GetDigitalOutMode: p.setWord(0, a.digitalOutMode); break;
    case ZXCMD_SetDigitalOutMode: a.digitalOutMode = p.word(0); break;
    case ZXCMD_PrepareFirmwareUpdate:
      if (!device.prepare()) return fail(ret::Busy, device.busy ? "refused: device busy" : "refused (fault)");
      break;
    case ZXCMD_USBRequest: return usbRequest(device, config, rec);
    case ZXCMD_ReadLevelInfo: p.store(0, a.levelInfo); break;
    case ZXCMD_SendCPortBytes: {
      // The first byte counts the data bytes that follow. At most 255 of them plus the count make
      // 256 bytes, which is what a 260-byte record holds after its 4-byte code.
      uint8_t n = p.bytes()[0];
      if (n == 0) return fail(ret::BadArgument, "empty CPort chunk");
      a.cport.insert(a.cport.end(), p.bytes() + 1, p.bytes() + 1 + n);
      while (a.cport.size() > kCPortKept) a.cport.pop_front();
      h.note = std::to_string(n) + " bytes";
      return h;
    }
    case ZXCMD_ResumeStreaming: a.streamingSuspended = false; break;
    case ZXCMD_SuspendStreaming:
      a.streamingSuspended = true;
      p.setWord(0, 1);
      break;
    case ZXCMD_GetRouting:
    case ZXCMD_SetRouting: {
      uint32_t flag = p.word(0);
      // Read as signed, so 0xFFFFFFFF becomes -1 and is refused by the test for negative indexes.
      int32_t index = static_cast<int32_t>(p.word(1));
      if (flag > 1 || index < 0 || index >= static_cast<int32_t>(a.routing[0].size()))
        return fail(ret::BadArgument, "no route " + std::to_string(flag) + "/" + std::to_string(index));
      // Setting stores word 2 first and then shares the read below, so both commands answer with
      // the value now held.
      if (rec.code == ZXCMD_SetRouting) a.routing[flag][index] = static_cast<int32_t>(p.word(2));
      p.setWord(2, static_cast<uint32_t>(a.routing[flag][index]));
      break;
    }
    case ZXCMD_GetWMRegister:
    case ZXCMD_SetWMRegister: {
      // The first halfword forms the upper 16 bits of the key and the second the lower: 0x0001 and
      // 0x000A give 0x0001000A.
      uint32_t key = uint32_t{p.half(0)} << 16 | p.half(1);
      auto it = a.codecRegisters.find(key);
      if (rec.code == ZXCMD_SetWMRegister) {
        if (it == a.codecRegisters.end()) {
          // The limit applies to new registers only; one that was written before can still be
          // changed when the map is full.
          if (a.codecRegisters.size() >= kCodecRegistersMax) return fail(ret::NoResources, "too many registers");
          it = a.codecRegisters.emplace(key, 0).first;
        }
        it->second = p.half(2);
      }
      // A register never written reads as 0, and reading does not create it, so reads cannot use
      // up the limit.
      p.setHalf(2, it == a.codecRegisters.end() ? 0 : it->second);
      break;
    }
    case ZXCMD_InfoRaw: {
      ZX_DeviceDescriptor d = device.descriptor();
      // Lays out the tag at byte 0, the driver version at byte 4 and the descriptor from byte 8,
      // on cleared bytes so that no request data shows in the gaps.
      std::memset(p.bytes(), 0, 32);
      std::memcpy(p.bytes(), "ZXDV", 4);
      p.setWord(1, config.version);
      p.store(8, d);
      break;
    }
    default:
      return fail(ret::Unsupported, "unknown command code");
  }
  return h;
}

}  // namespace

DriverAnswer callDriver(Device& device, const DriverConfig& config, uint32_t selector, const uint8_t* in,
                        uint32_t inSize, uint8_t* out, uint32_t outCapacity) {
  DriverAnswer a;
  if (selector != kZXDispatchMethod) {
    a.result = ret::BadArgument;
    a.note = "method " + std::to_string(selector) + ": no such method";
    return a;
  }
  // The size must match exactly before anything is read from in, as the copy below takes a whole
  // record.
  if (inSize != sizeof(ZX_Dispatch)) {
    a.result = ret::BadArgument;
    a.note = "record of " + std::to_string(inSize) + " bytes, not 260";
    return a;
  }
  ZX_Dispatch rec;
  std::memcpy(&rec, in, sizeof rec);
  std::string name = std::to_string(rec.code) + " " + commandName(rec.code);
  // Kept now because handle writes the answer over the arguments.
  std::string inHex = hex(rec.payload, 16);

  // Checked before handle, so a call failed by a fault leaves the device's state as it was.
  if (device.faults.failCodes.count(rec.code)) {
    a.result = ret::Error;
    a.note = name + ": failed (fault)";
    return a;
  }
  Handled h = handle(device, config, rec);
  a.result = h.result;
  // Passed on before the result is looked at, so a failed request can still have an after-effect.
  a.after = h.after;
  a.note = name;
  if (!h.note.empty()) a.note += " " + h.note;
  // usbRequest has already put its setup fields and data into the note.
  if (rec.code != ZXCMD_USBRequest) a.note += " in=" + inHex;
  // A failed call returns no record: out is not written.
  if (a.result != ret::Success) return a;

  auto patch = device.faults.patchCodes.find(rec.code);
  if (patch != device.faults.patchCodes.end()) {
    // The offset counts from the payload, so 0 is byte 4 of the answer. Only the local record
    // changes, not the device, and bytes that would run past the payload's end are dropped.
    const auto& [offset, bytes] = patch->second;
    std::memcpy(rec.payload + offset, bytes.data(), std::min<size_t>(bytes.size(), kZXPayloadSize - offset));
    a.note += " (answer patched by fault)";
  }
  uint32_t size = std::min<uint32_t>(sizeof rec, outCapacity);
  auto shortened = device.faults.shortCodes.find(rec.code);
  if (shortened != device.faults.shortCodes.end()) {
    // The fault can only make the answer smaller, so the caller's capacity still holds. With 8,
    // the caller gets the code and the first payload word.
    size = std::min(size, shortened->second);
    a.note += " (answer shortened to " + std::to_string(size) + " bytes by fault)";
  }
  std::memcpy(out, &rec, size);
  a.outSize = size;
  // Taken from the record, not from out, so the trace shows 16 payload bytes even when fewer were
  // returned.
  if (rec.code != ZXCMD_USBRequest) a.note += " out=" + hex(rec.payload, 16);
  return a;
}

}  // namespace kv30sim
