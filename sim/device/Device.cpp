/*
 * Answers the control requests sent to one simulated device and keeps its active and staging
 * firmware images. Block writes go to staging and mark their block in written_; a commit copies
 * staging over the active image once every block is marked, and the reported version is then read
 * from the new image. The same marks, with a read counter per block, tell a read-back from a
 * verification read, which the read faults depend on. An accepted preparation, a disconnect, a
 * reconnect and a successful commit clear marks and counters, so an update begins again after any
 * of them.
 */
#include "sim/device/Device.h"

#include <algorithm>
#include <cstring>

#include <kv30/Wire.h>

namespace kv30sim {

namespace ret = kv30::wire::ret;

const char* modelName(uint16_t product) {
  for (const Model& m : kModels)
    if (m.product == product) return m.name;
  return "unknown";
}

namespace {

// The standard request the firmware protocol does not name.
constexpr uint8_t kGetDescriptor = 6;

constexpr uint8_t typeBits(uint8_t bmRequestType) { return bmRequestType & 0x60; }

// Packs the last two decimal digits into one byte: 42 gives 0x42 and 7 gives 0x07. Hundreds are
// dropped, so 123 gives 0x23.
uint8_t bcd(unsigned v) { return static_cast<uint8_t>(((v / 10) % 10) << 4 | (v % 10)); }

UsbOutcome stall(std::string note) {
  UsbOutcome o;
  o.result = ret::PipeStalled;
  o.note = std::move(note);
  return o;
}

}  // namespace

AudioState::AudioState() {
  configurations = {{{0, 44100, 2, 2, 24}}, {{1, 48000, 2, 2, 24}}, {{2, 96000, 2, 2, 24}}};
  // The starting configuration is the 48000 entry, and digitalStatus starts with the same figure.
  configuration = configurations[1];
  bufferSizes = {64, 128, 256, 512, 1024};
  clockSources = {0, 1};
  digitalStatus = {{1, 48000}};
  // Both tables start as the identity: entry i holds i.
  for (auto& table : routing)
    for (size_t i = 0; i < table.size(); ++i) table[i] = static_cast<int32_t>(i);
}

SimDevice::SimDevice(uint32_t id, uint16_t product, uint8_t revision, std::string serial,
               const FirmwareVersion& firmware)
    : id_(id), product_(product), revision_(revision), serial_(std::move(serial)), active_(makeImage(firmware)) {}

FirmwareVersion SimDevice::reportedVersion() const {
  // The bytes of a committed image are not checked, so the active image may have no usable
  // trailer; the version is then 0.00.
  auto v = imageVersion(active_);
  if (v) return *v;
  FirmwareVersion none;
  none.major = 0;
  none.minor = 0;
  none.buildChar = 0;
  return none;
}

uint32_t SimDevice::firmwareVersionWord() const {
  FirmwareVersion v = reportedVersion();
  // The revision is the device's own, not the image's build character, so a commit changes only
  // the major and minor parts.
  return kv30::kernel::firmwareVersionWord(v.major, v.minor, revision_);
}

kv30::kernel::PublishedProperties SimDevice::properties() const {
  return {kVendorMerilo, product_, descriptor().locationID, serial_};
}

ZX_DeviceDescriptor SimDevice::descriptor() const {
  FirmwareVersion v = reportedVersion();
  ZX_DeviceDescriptor d{};
  d.idVendor = kVendorMerilo;
  // Version 1.02 becomes 0x0102.
  d.bcdDevice = static_cast<uint16_t>(bcd(v.major) << 8 | bcd(v.minor));
  // Id 5 gives 0x14000005. Only the low 16 bits of the id take part, so ids 65536 apart share a
  // location.
  d.locationID = 0x14000000u | (id_ & 0xFFFFu);
  d.idProduct = product_;
  d.revision = revision_;
  return d;
}

UsbOutcome SimDevice::controlRequest(const UsbSetup& s, uint8_t* data) {
  uint8_t type = typeBits(s.bmRequestType);
  // The low five bits name the recipient; zero is the device itself, the only one answered here.
  if ((s.bmRequestType & 0x1F) != 0) return stall("not addressed to the device");
  if (type == EDRQ_Vendor) {
    // Reading and writing share one request number; the direction bit picks between them, and
    // wIndex carries the block.
    if (s.bRequest == kZXRequestFirmwareBlock && s.wValue == 0)
      return s.deviceToHost() ? readBlock(s.wIndex, s.wLength, data) : writeBlock(s.wIndex, s.wLength, data);
    if (s.bRequest == kZXRequestFirmwareVersion && s.deviceToHost()) return readVersion(s.wLength, data);
    if (s.bRequest == kZXRequestReEnumerate && !s.deviceToHost()) {
      UsbOutcome o;
      // The device does not leave here. The outcome only asks for it, and Simulator::answered
      // carries it out.
      o.after = After::Reenumerate;
      o.note = "re-enumerate";
      return o;
    }
    return stall("unknown vendor request");
  }
  if (type == EDRQ_Standard) {
    // The commit arrives as a standard request, not a vendor one, so it is matched here by number,
    // direction, index and value together.
    if (s.bRequest == kZXRequestCommit && !s.deviceToHost() && s.wIndex == kZXCommitIndex && s.wValue == 0)
      return commit();
    if (s.bRequest == kGetDescriptor && s.deviceToHost()) return usbDescriptor(s.wValue, s.wLength, data);
    return stall("unsupported standard request");
  }
  return stall("unsupported request type");
}

UsbOutcome SimDevice::writeBlock(uint16_t block, uint16_t length, const uint8_t* data) {
  std::string where = "firmware write block " + std::to_string(block);
  // Must precede the copy, since block indexes the image, the marks and the counters. A partial
  // block is refused because a mark stands for a whole one.
  if (block >= kZXFirmwareBlockCount || length != kZXFirmwareBlockSize) return stall(where + ": bad block or length");
  // An unset fault is an empty optional and equals no block number. A failed write leaves the
  // block's bytes, mark and counter as they were.
  if (faults.failWrite == block) return stall(where + ": failed (fault)");
  std::memcpy(staging_.data() + block * kZXFirmwareBlockSize, data, kZXFirmwareBlockSize);
  written_.set(block);
  // Writing a block again makes its next read count as a read-back once more.
  readsSinceWrite_[block] = 0;
  UsbOutcome o;
  o.lenDone = kZXFirmwareBlockSize;
  o.note = where;
  return o;
}

UsbOutcome SimDevice::readBlock(uint16_t block, uint16_t length, uint8_t* data) {
  std::string where = "firmware read block " + std::to_string(block);
  if (block >= kZXFirmwareBlockCount) return stall(where + ": bad block");
  // The counter holds the successful reads since the block's last write. With all blocks written
  // and block 5 read once, its next read is the verification; had it been read twice before the
  // last block was written, its counter would be 2 and no read would count as one until it is
  // rewritten.
  bool readback = written_.test(block) && readsSinceWrite_[block] == 0;
  bool verify = written_.all() && readsSinceWrite_[block] == 1;
  if (readback) where += " (read-back)";
  if (verify) where += " (verification)";
  if ((readback && faults.failReadback == block) || (verify && faults.failVerify == block))
    return stall(where + ": failed (fault)");

  // A block not yet written comes from the active image, so reads during an update can mix both
  // images.
  const Image& source = written_.test(block) ? staging_ : active_;
  uint32_t n = std::min<uint32_t>(length, kZXFirmwareBlockSize);
  std::memcpy(data, source.data() + block * kZXFirmwareBlockSize, n);
  UsbOutcome o;
  o.lenDone = n;
  o.note = where;
  std::optional<std::pair<uint32_t, uint32_t>> corrupt;
  if (readback) corrupt = faults.corruptReadback;
  if (verify) corrupt = faults.corruptVerify;
  // A fault byte beyond the bytes returned does nothing: with n 16, byte 40 is ignored. Only the
  // caller's copy changes, so a later commit still takes the staged bytes.
  if (corrupt && corrupt->first == block && corrupt->second < n) {
    data[corrupt->second] ^= 0xFF;
    o.note += ": byte " + std::to_string(corrupt->second) + " changed (fault)";
  }
  // Stops at 255, since wrapping to 0 would make a later read look like a read-back. A read
  // stalled by a fault returns before this, so its retry meets the same fault.
  if (written_.test(block) && readsSinceWrite_[block] < 255) ++readsSinceWrite_[block];
  return o;
}

UsbOutcome SimDevice::readVersion(uint16_t length, uint8_t* data) const {
  FirmwareVersion v = reportedVersion();
  const uint8_t answer[3] = {revision_, v.major, v.minor};
  UsbOutcome o;
  o.lenDone = std::min<uint32_t>(length, 3);
  std::memcpy(data, answer, o.lenDone);
  o.note = "firmware version read: " + versionText(v);
  return o;
}

UsbOutcome SimDevice::commit() {
  if (!written_.all()) {
    // With 90 of the 96 blocks written, the note says 6.
    return stall("commit refused: " + std::to_string(kZXFirmwareBlockCount - written_.count()) +
                 " blocks not written since preparation");
  }
  active_ = staging_;
  // Only marks and counters are cleared; the old staging bytes stay but are not read until their
  // block is written again. A second commit without new writes is refused.
  resetStaging();
  UsbOutcome o;
  o.note = "commit: firmware " + versionText(reportedVersion()) + " active";
  return o;
}

UsbOutcome SimDevice::usbDescriptor(uint16_t wValue, uint16_t length, uint8_t* data) const {
  // The high byte of wValue is the descriptor type, and 1 is the device descriptor.
  if ((wValue >> 8) != 1) return stall("descriptor not available");
  FirmwareVersion v = reportedVersion();
  // Two-byte fields go low byte first, so version 1.02 is sent as 0x02, 0x01.
  const uint8_t d[18] = {18, 1, 0x00, 0x02, 0, 0, 0, 64,
                         static_cast<uint8_t>(kVendorMerilo & 0xFF), static_cast<uint8_t>(kVendorMerilo >> 8),
                         static_cast<uint8_t>(product_ & 0xFF), static_cast<uint8_t>(product_ >> 8),
                         bcd(v.minor), bcd(v.major), 1, 2, 3, 1};
  UsbOutcome o;
  o.lenDone = std::min<uint32_t>(length, sizeof d);
  std::memcpy(data, d, o.lenDone);
  o.note = "device descriptor";
  return o;
}

kv30::kernel::CommandOutcome SimDevice::prepare(uint32_t connection) {
  (void)connection;  // any connection may prepare a simulated device
  // Both refusals come before the reset, so a refused preparation leaves an update in progress
  // untouched.
  if (busy) return {ret::Busy, "refused: device busy"};
  if (faults.refusePrepare) return {ret::Busy, "refused (fault)"};
  resetStaging();
  return {};
}

void SimDevice::disconnected() { resetStaging(); }

void SimDevice::reconnected() {
  resetStaging();
  // This rewrites the active image's trailer, so the version stays after the fault is cleared,
  // until another commit or return-version replaces it.
  if (faults.returnVersion) setImageVersion(active_, *faults.returnVersion);
}

void SimDevice::resetStaging() {
  written_.reset();
  readsSinceWrite_.fill(0);
}

}  // namespace kv30sim
