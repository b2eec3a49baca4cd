/*
 * Holds the faults of one device: it reads them from words, clears them, lists them, and works out
 * their effect on return and vanishing. Setting a fault checks every argument before storing any,
 * so an error text means the earlier settings still stand. Listing writes the active faults back
 * as a kind followed by its arguments, in the order that setting reads them. The vanish fault also
 * keeps a private request count, which starts again whenever that fault is set.
 */
#include "sim/device/Faults.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include <kv30/DriverRecords.h>

namespace kv30sim {

// A new kind needs its line here, a branch in set, an entry in clear's table and a line in
// describe; nothing ties the four together.
const char* const kFaultKindsHelp =
    "  refuse-prepare            the driver refuses to prepare an update\n"
    "  fail-write N              the firmware write of block N fails\n"
    "  fail-readback N           the read-back of block N fails\n"
    "  fail-verify N             the verification read of block N fails\n"
    "  corrupt-readback N K      byte K of the read-back of block N comes back changed\n"
    "  corrupt-verify N K        byte K of the verification read of block N comes back changed\n"
    "  fail-code C               command code C fails\n"
    "  short-code C [BYTES]      command code C answers BYTES bytes (default 256)\n"
    "  patch-answer C OFF HEX    the answer of command code C carries the bytes HEX from payload byte OFF\n"
    "  return-late MS            after re-enumeration the device comes back after MS ms\n"
    "  return-never              after re-enumeration the device never comes back\n"
    "  return-version V          the device comes back reporting version V (e.g. 1.02)\n"
    "  vanish-after N            the device is unplugged after N more requests\n"
    "  latency MS                every call to the device takes MS ms longer\n";

std::optional<uint32_t> parseNumber(const std::string& text) {
  // strtoull would skip a leading space and accept a sign, turning -1 into a huge value, so these
  // are turned away first.
  if (text.empty() || text[0] == '-' || text[0] == '+' || text[0] == ' ') return std::nullopt;
  // strtoull sets errno on overflow but does not reset it, so an old error would otherwise reject
  // a good number.
  errno = 0;
  char* end = nullptr;
  unsigned long long v = std::strtoull(text.c_str(), &end, 0);
  // The end pointer must reach the terminator, so 12x is refused. 4294967296 is one past the
  // 32-bit limit and is refused too.
  if (errno || *end || v > 0xFFFFFFFFull) return std::nullopt;
  return static_cast<uint32_t>(v);
}

namespace {

std::optional<uint32_t> block(const std::string& text) {
  auto n = parseNumber(text);
  // Blocks count from 0, so 95 is the last of 96.
  if (!n || *n > 95) return std::nullopt;
  return n;
}

// Coming back late and never coming back are one setting of the return.
void clearReturn(Faults& f) {
  f.returnLateMs.reset();
  f.returnNever = false;
}

}  // namespace

std::string Faults::set(const std::vector<std::string>& w) {
  if (w.empty()) return "missing fault kind";
  const std::string& kind = w[0];
  size_t args = w.size() - 1;
  // A known kind with the wrong number of arguments matches no branch and ends in the final else,
  // with the same text as an unknown kind.
  auto need = [&](size_t n) { return args == n; };
  if (kind == "refuse-prepare" && need(0)) {
    refusePrepare = true;
  } else if ((kind == "fail-write" || kind == "fail-readback" || kind == "fail-verify") && need(1)) {
    auto n = block(w[1]);
    if (!n) return "block must be 0 to 95: " + w[1];
    (kind == "fail-write" ? failWrite : kind == "fail-readback" ? failReadback : failVerify) = n;
  } else if ((kind == "corrupt-readback" || kind == "corrupt-verify") && need(2)) {
    auto n = block(w[1]);
    auto k = parseNumber(w[2]);
    if (!n) return "block must be 0 to 95: " + w[1];
    if (!k || *k > 63) return "byte must be 0 to 63: " + w[2];
    (kind == "corrupt-readback" ? corruptReadback : corruptVerify) = std::make_pair(*n, *k);
  } else if (kind == "fail-code" && need(1)) {
    auto c = parseNumber(w[1]);
    if (!c) return "bad command code: " + w[1];
    // Codes add up, so several can fail at once, whereas a second fail-write replaces the first
    // block.
    failCodes.insert(*c);
  } else if (kind == "short-code" && (need(1) || need(2))) {
    auto c = parseNumber(w[1]);
    if (!c) return "bad command code: " + w[1];
    // Without a size the answer is 256 bytes; a size that does not parse is refused along with one
    // of 260 or more.
    auto size = args == 2 ? parseNumber(w[2]) : std::optional<uint32_t>(256);
    if (!size || *size >= 260) return "answer size must be below 260";
    shortCodes[*c] = *size;
  } else if (kind == "patch-answer" && need(3)) {
    auto c = parseNumber(w[1]);
    auto offset = parseNumber(w[2]);
    if (!c) return "bad command code: " + w[1];
    // Has to come before the length check below, whose subtraction would wrap for a larger offset.
    // At offset 254 of 256, two bytes remain, so at most four hex digits fit.
    if (!offset || *offset >= kZXPayloadSize) return "offset must be below 256: " + w[2];
    std::vector<uint8_t> bytes;
    if (w[3].empty() || w[3].size() % 2 || w[3].size() / 2 > kZXPayloadSize - *offset)
      return "bad bytes (hex digits in pairs, within the payload): " + w[3];
    for (size_t i = 0; i < w[3].size(); i += 2) {
      // The prefix makes parseNumber read the pair as hex: 1F becomes 0x1F, or 31. With ZZ the
      // parse stops at the x, and the pair is refused.
      auto b = parseNumber("0x" + w[3].substr(i, 2));
      if (!b) return "bad hex bytes: " + w[3];
      bytes.push_back(static_cast<uint8_t>(*b));
    }
    // Stored only once every pair has parsed, so a bad pair leaves an earlier patch for this code
    // in place.
    patchCodes[*c] = {*offset, std::move(bytes)};
  } else if (kind == "return-late" && need(1)) {
    auto ms = parseNumber(w[1]);
    if (!ms || *ms > 3600000) return "bad delay in ms: " + w[1];
    returnLateMs = ms;
    // A return-never left standing would win over the delay in returnDelay.
    returnNever = false;
  } else if (kind == "return-never" && need(0)) {
    returnNever = true;
    returnLateMs.reset();
  } else if (kind == "return-version" && need(1)) {
    auto v = parseVersionText(w[1]);
    if (!v) return "bad version: " + w[1];
    returnVersion = v;
  } else if (kind == "vanish-after" && need(1)) {
    auto n = parseNumber(w[1]);
    if (!n) return "bad request count: " + w[1];
    vanishAfter = n;
    // Setting the fault again grants the full number of requests anew.
    requestsSinceVanishSet_ = 0;
  } else if (kind == "latency" && need(1)) {
    auto ms = parseNumber(w[1]);
    if (!ms || *ms > 60000) return "bad latency in ms: " + w[1];
    latencyMs = *ms;
  } else {
    return "unknown fault or wrong arguments: " + kind;
  }
  return {};
}

std::optional<uint32_t> Faults::returnDelay(std::optional<uint32_t> usual) const {
  // Never wins over late, and late over the usual delay: usual 300 with return-late 2000 gives
  // 2000. The usual delay may itself be empty, which also means the device stays away.
  if (returnNever) return std::nullopt;
  return returnLateMs ? returnLateMs : usual;
}

// Requests are counted only while the fault is set. With 3, the first two calls return false and
// the third true; 0 acts like 1, since the first count already reaches it.
bool Faults::vanishesAfterRequest() { return vanishAfter && ++requestsSinceVanishSet_ >= *vanishAfter; }

std::string Faults::clear(const std::string& kind) {
  // Assigning a fresh Faults also resets the private request count.
  if (kind.empty()) {
    *this = Faults{};
    return {};
  }
  // Each kind with what clearing it takes back.
  using Reset = void (*)(Faults&);
  // Lambdas without captures convert to plain function pointers, so one static table serves every
  // device. Both return kinds share a reset, so clearing either one undoes whichever is set.
  static const std::pair<const char*, Reset> kKinds[] = {
      {"refuse-prepare", [](Faults& f) { f.refusePrepare = false; }},
      {"fail-write", [](Faults& f) { f.failWrite.reset(); }},
      {"fail-readback", [](Faults& f) { f.failReadback.reset(); }},
      {"fail-verify", [](Faults& f) { f.failVerify.reset(); }},
      {"corrupt-readback", [](Faults& f) { f.corruptReadback.reset(); }},
      {"corrupt-verify", [](Faults& f) { f.corruptVerify.reset(); }},
      {"fail-code", [](Faults& f) { f.failCodes.clear(); }},
      {"short-code", [](Faults& f) { f.shortCodes.clear(); }},
      {"patch-answer", [](Faults& f) { f.patchCodes.clear(); }},
      {"return-late", clearReturn},
      {"return-never", clearReturn},
      {"return-version", [](Faults& f) { f.returnVersion.reset(); }},
      {"vanish-after", [](Faults& f) { f.vanishAfter.reset(); }},
      {"latency", [](Faults& f) { f.latencyMs = 0; }},
  };
  for (const auto& [name, reset] : kKinds) {
    if (kind != name) continue;
    reset(*this);
    return {};
  }
  return "unknown fault: " + kind;
}

std::vector<std::string> Faults::describe() const {
  std::vector<std::string> out;
  auto num = [](uint32_t n) { return std::to_string(n); };
  if (refusePrepare) out.push_back("refuse-prepare");
  if (failWrite) out.push_back("fail-write " + num(*failWrite));
  if (failReadback) out.push_back("fail-readback " + num(*failReadback));
  if (failVerify) out.push_back("fail-verify " + num(*failVerify));
  if (corruptReadback)
    out.push_back("corrupt-readback " + num(corruptReadback->first) + " " + num(corruptReadback->second));
  if (corruptVerify)
    out.push_back("corrupt-verify " + num(corruptVerify->first) + " " + num(corruptVerify->second));
  for (uint32_t c : failCodes) out.push_back("fail-code " + num(c));
  // The size is always written out, so a fault set as short-code 7 is listed as short-code 7 256.
  for (auto& [c, n] : shortCodes) out.push_back("short-code " + num(c) + " " + num(n));
  for (auto& [c, patch] : patchCodes) {
    std::string bytes;
    // Room for two hex digits and the terminator; bytes 10 and 255 come out as 0AFF.
    char two[3];
    for (uint8_t b : patch.second) {
      std::snprintf(two, sizeof two, "%02X", b);
      bytes += two;
    }
    out.push_back("patch-answer " + num(c) + " " + num(patch.first) + " " + bytes);
  }
  if (returnLateMs) out.push_back("return-late " + num(*returnLateMs));
  if (returnNever) out.push_back("return-never");
  if (returnVersion) out.push_back("return-version " + versionText(*returnVersion));
  if (vanishAfter) out.push_back("vanish-after " + num(*vanishAfter));
  // Zero means no added delay, so it is not listed as a fault.
  if (latencyMs) out.push_back("latency " + num(latencyMs));
  return out;
}

}  // namespace kv30sim
