// The driver commands a simulated device answers itself: its audio settings
// and information, kept as plain state, and the faults that change answers.
#include <algorithm>
#include <cstring>

#include <kv30/Wire.h>

#include "kernel/Payload.h"
#include "sim/device/Device.h"

namespace kv30sim {

namespace ret = kv30::wire::ret;
using kv30::kernel::CommandOutcome;
using kv30::kernel::Payload;

namespace {

const char* const kDriverInfoText = "MERILO KV30 USB Audio Driver";

}  // namespace

// Answers in place: p works on the record that brought the request, so an answer overwrites the
// words it was read from. A case that breaks ends in the default outcome, while a refusal returns
// early through fail with a result code and a note. Settings live in audio and last from one call
// to the next.
CommandOutcome SimDevice::command(ZX_Dispatch& rec, const kv30::kernel::DriverConfig& driver) {
  Payload p(rec);
  AudioState& a = audio;
  auto fail = [](int32_t result, std::string why) { return CommandOutcome{result, std::move(why)}; };
  switch (rec.code) {
    case ZXCMD_GetDigitalOutSelector: p.setWord(0, a.digitalOutSelector); break;
    case ZXCMD_SetDigitalOutSelector: a.digitalOutSelector = p.word(0); break;
    case ZXCMD_ReadTirnCpld: p.bytes()[0] = a.cpld; break;
    case ZXCMD_WriteTirnCpld: a.cpld = p.bytes()[0]; break;
    case ZXCMD_GetCountConfigurations: p.setWord(0, static_cast<uint32_t>(a.configurations.size())); break;
    case ZXCMD_GetConfiguration: {
      uint32_t i = p.word(0);
      // Indexes count from 0: with three configurations, 0 to 2 are answered and 3 is refused.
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
      // A size that is not on the list is no error: the current one stays, and the answer tells
      // the caller which size is in force. With sizes 64 and 128 and 64 current, a request for 100
      // answers 64.
      if (std::find(a.bufferSizes.begin(), a.bufferSizes.end(), size) != a.bufferSizes.end()) a.bufferSize = size;
      p.setWord(0, a.bufferSize);
      break;
    }
    case ZXCMD_CanClockSource: {
      uint32_t src = p.word(0);
      // The comparison is stored as a word, 1 if the source is on the list and 0 if not.
      p.setWord(0, std::find(a.clockSources.begin(), a.clockSources.end(), src) != a.clockSources.end());
      break;
    }
    case ZXCMD_GetCurrentClockSource: p.setWord(0, a.clockSource); break;
    case ZXCMD_SetClockSource: {
      uint32_t src = p.word(0);
      // As with the buffer size, an unlisted source changes nothing and the answer names the one
      // still in use.
      if (std::find(a.clockSources.begin(), a.clockSources.end(), src) != a.clockSources.end()) a.clockSource = src;
      p.setWord(0, a.clockSource);
      break;
    }
    case ZXCMD_GetDigitalStatus: p.store(0, a.digitalStatus); break;
    case ZXCMD_InfoText0: p.text(kDriverInfoText); break;
    case ZXCMD_InfoText1: p.text(std::string(modelName(product())) + " SN " + serial()); break;
    case ZXCMD_InfoFlag: p.setWord(0, 1); break;
    case ZXCMD_GetUSB1Mode: p.setWord(0, a.usb1Mode); break;
    case ZXCMD_SetUSB1Mode: a.usb1Mode = p.word(0); break;
    case ZXCMD_GetDigitalOutMode: p.setWord(0, a.digitalOutMode); break;
    case ZXCMD_SetDigitalOutMode: a.digitalOutMode = p.word(0); break;
    case ZXCMD_ReadLevelInfo: p.store(0, a.levelInfo); break;
    case ZXCMD_SendCPortBytes: {
      uint8_t n = p.bytes()[0];
      if (n == 0) return fail(ret::BadArgument, "empty CPort chunk");
      // Byte 0 is the count and the data follows it: n = 3 appends payload bytes 1 to 3. The loop
      // after this drops the oldest bytes from the front until kCPortKept remain.
      a.cport.insert(a.cport.end(), p.bytes() + 1, p.bytes() + 1 + n);
      while (a.cport.size() > kCPortKept) a.cport.pop_front();
      return {ret::Success, std::to_string(n) + " bytes"};
    }
    case ZXCMD_ResumeStreaming: a.streamingSuspended = false; break;
    case ZXCMD_SuspendStreaming:
      a.streamingSuspended = true;
      p.setWord(0, 1);
      break;
    case ZXCMD_GetRouting:
    case ZXCMD_SetRouting: {
      uint32_t flag = p.word(0);
      // Read as signed, so that 0xFFFFFFFF becomes -1 and the check below refuses it before it can
      // index the table.
      int32_t index = static_cast<int32_t>(p.word(1));
      if (flag > 1 || index < 0 || index >= static_cast<int32_t>(a.routing[0].size()))
        return fail(ret::BadArgument, "no route " + std::to_string(flag) + "/" + std::to_string(index));
      if (rec.code == ZXCMD_SetRouting) a.routing[flag][index] = static_cast<int32_t>(p.word(2));
      // Runs after the store above, so a set answers with the new value and a get with the current
      // one.
      p.setWord(2, static_cast<uint32_t>(a.routing[flag][index]));
      break;
    }
    case ZXCMD_GetWMRegister:
    case ZXCMD_SetWMRegister: {
      // Packs two halves into one map key: 0x0001 and 0x0002 give 0x00010002, so different pairs
      // cannot collide.
      uint32_t key = uint32_t{p.half(0)} << 16 | p.half(1);
      auto it = a.codecRegisters.find(key);
      if (rec.code == ZXCMD_SetWMRegister) {
        if (it == a.codecRegisters.end()) {
          // The limit applies to new keys only; a register already in the map can still be written
          // when the map is full.
          if (a.codecRegisters.size() >= kCodecRegistersMax) return fail(ret::NoResources, "too many registers");
          it = a.codecRegisters.emplace(key, 0).first;
        }
        it->second = p.half(2);
      }
      // A register that was never set reads as 0, and reading it adds no entry to the map.
      p.setHalf(2, it == a.codecRegisters.end() ? 0 : it->second);
      break;
    }
    case ZXCMD_InfoRaw: {
      ZX_DeviceDescriptor d = descriptor();
      // Cleared first, so that request bytes do not show through where nothing is written below.
      // The tag takes bytes 0 to 3, the version word 1, and the descriptor starts at byte 8.
      std::memset(p.bytes(), 0, 32);
      std::memcpy(p.bytes(), "ZXDV", 4);
      p.setWord(1, driver.version);
      p.store(8, d);
      break;
    }
    default: return fail(ret::Unsupported, "unknown command code");
  }
  return {};
}

// Applies the faults set for this command code to an answer that is already in rec. The patch and
// the shortening are looked up separately, so one answer can get both, and note then records both.
void SimDevice::reshapeAnswer(uint32_t code, ZX_Dispatch& rec, uint32_t& size, std::string& note) {
  auto patch = faults.patchCodes.find(code);
  if (patch != faults.patchCodes.end()) {
    const auto& [offset, bytes] = patch->second;
    // Bytes that would run past the payload are cut off: ten bytes at an offset four before the
    // end write four. The offset must not exceed kZXPayloadSize, or the unsigned difference would
    // wrap to a huge count.
    std::memcpy(rec.payload + offset, bytes.data(), std::min<size_t>(bytes.size(), kZXPayloadSize - offset));
    note += " (answer patched by fault)";
  }
  auto shortened = faults.shortCodes.find(code);
  if (shortened != faults.shortCodes.end()) {
    // Can only reduce the size: with a limit of 16, an answer of 40 bytes becomes 16 and one of 8
    // stays 8.
    size = std::min(size, shortened->second);
    note += " (answer shortened to " + std::to_string(size) + " bytes by fault)";
  }
}

}  // namespace kv30sim
