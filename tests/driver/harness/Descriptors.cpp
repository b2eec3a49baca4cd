/*
 * Builds the USB descriptors and the umockdev text records for an emulated audio device. The
 * configuration bytes and the interface records both draw on kInterfaces, so they agree on
 * subclasses. The device descriptor comes from the model through a control request, and the device
 * record uses it both as hex and for its version number.
 */
#include "tests/driver/harness/Descriptors.h"

#include <cstdio>

namespace usbemu {

// Indexed by interface number. Bit 7 of an endpoint address gives the direction, so 0x01 carries
// data out to the device and 0x82 carries it in.
const InterfaceInfo kInterfaces[3] = {{1, 0}, {2, 0x01}, {2, 0x82}};

namespace {

constexpr uint8_t kAudioClass = 1;
constexpr uint8_t kIsochronousAsync = 0x05;
// 48 samples x 2 channels x 3 bytes = 288, or 0x0120, which the endpoint descriptor carries low
// byte first as 0x20, 0x01.
constexpr uint16_t kStreamPacket = 288;  // 48 kHz, 2 channels of 24 bits, per frame

std::string hex(const std::vector<uint8_t>& bytes) {
  std::string s;
  char two[3];
  for (uint8_t b : bytes) {
    std::snprintf(two, sizeof two, "%02x", b);
    s += two;
  }
  return s;
}

// The format must take exactly one unsigned argument; a result over 31 characters is cut.
std::string format(const char* f, unsigned v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, f, v);
  return buf;
}

void interfaceDescriptor(std::vector<uint8_t>& d, uint8_t number, uint8_t alt, uint8_t endpoints, uint8_t subclass) {
  d.insert(d.end(), {9, 4, number, alt, endpoints, kAudioClass, subclass, 0, 0});
}

}  // namespace

std::vector<uint8_t> configurationDescriptor() {
  // Bytes 2 and 3 hold the total length, unknown until everything is appended.
  std::vector<uint8_t> d = {9, 2, 0, 0, 3, 1, 0, 0x80, 250};
  for (uint8_t i = 0; i < 3; ++i) {
    interfaceDescriptor(d, i, 0, 0, kInterfaces[i].subclass);
    // An interface without an endpoint has no alternate setting 1.
    if (!kInterfaces[i].endpoint) continue;
    interfaceDescriptor(d, i, 1, 1, kInterfaces[i].subclass);
    // Audio-class endpoints carry bRefresh and bSynchAddress as well.
    d.insert(d.end(),
             {9, 5, kInterfaces[i].endpoint, kIsochronousAsync, kStreamPacket & 0xFF, kStreamPacket >> 8, 1, 0, 0});
  }
  // 9 bytes of header, 27 for three idle settings and 36 for two streaming ones make 72, so this
  // byte is 0x48 and the next 0.
  d[2] = static_cast<uint8_t>(d.size() & 0xFF);
  d[3] = static_cast<uint8_t>(d.size() >> 8);
  return d;
}

std::vector<uint8_t> stringDescriptor(uint8_t index, const kv30sim::SimDevice& model) {
  if (index == 0) return {4, 3, 0x09, 0x04};  // English (United States)
  std::string text;
  if (index == 1) text = "Merilo";
  if (index == 2) text = kv30sim::modelName(model.product());
  if (index == 3) text = model.serial();
  if (text.empty()) return {};
  // The length counts this two-byte header and two bytes per character: six characters give 14. It
  // is a single byte, so the text may have at most 126 characters.
  std::vector<uint8_t> d = {static_cast<uint8_t>(2 + 2 * text.size()), 3};
  // A zero high byte makes UTF-16LE only out of ASCII text.
  for (char c : text) d.insert(d.end(), {static_cast<uint8_t>(c), 0});
  return d;
}

std::vector<uint8_t> deviceDescriptor(kv30sim::SimDevice& model) {
  kv30sim::UsbSetup s;
  s.bmRequestType = 0x80;
  s.bRequest = 6;
  // The high byte of wValue is the descriptor type, 1 for device, and the low byte its index.
  s.wValue = 0x0100;
  s.wLength = 18;
  std::vector<uint8_t> d(18);
  kv30sim::UsbOutcome o = model.controlRequest(s, d.data());
  d.resize(o.lenDone);
  return d;
}

std::string interfaceName(uint32_t port, unsigned interface) {
  return "1-" + std::to_string(port) + ":1." + std::to_string(interface);
}

std::string deviceRecord(const std::string& devpath, int devnum, kv30sim::SimDevice& model) {
  std::vector<uint8_t> device = deviceDescriptor(model);
  std::vector<uint8_t> config = configurationDescriptor();
  // Each bus has 128 minors, so on the first one address 5 gets minor 4.
  int minor = devnum - 1;  // bus 1
  std::string n = format("%03u", static_cast<unsigned>(devnum));
  std::string product = format("%x", model.product());
  // bcdDevice is little-endian at offset 12, so the model must answer at least 14 bytes. PRODUCT
  // drops leading zeros where the attribute keeps them: 0x0100 appears as 100 and 0100.
  std::string bcd = format("%x", static_cast<unsigned>(device[12] | device[13] << 8));
  // No node line: the harness lays the node out itself.
  return "P: " + devpath + "\nE: SUBSYSTEM=usb\nE: DEVTYPE=usb_device\nE: DRIVER=usb\nE: DEVNAME=bus/usb/001/" + n +
         "\nE: BUSNUM=001\nE: DEVNUM=" + n + "\nE: MAJOR=189\nE: MINOR=" + std::to_string(minor) +
         "\nE: PRODUCT=2e6a/" + product + "/" + bcd + "\nA: dev=189:" + std::to_string(minor) +
         "\\n\nA: busnum=1\\n\nA: devnum=" + std::to_string(devnum) +
         "\\n\nA: speed=480\\n\nA: bConfigurationValue=1\\n" +
         "\nA: bNumConfigurations=1\\n\nA: bNumInterfaces= 3\\n\nA: idVendor=2e6a\\n\nA: idProduct=" +
         format("%04x", model.product()) + "\\n\nA: bcdDevice=" + format("%04x", device[12] | device[13] << 8) +
         "\\n\nA: manufacturer=Merilo\\n\nA: product=" + kv30sim::modelName(model.product()) +
         "\\n\nA: serial=" + model.serial() + "\\n\nH: descriptors=" + hex(device) + hex(config) + "\n";
}

std::string interfaceRecord(const std::string& devpath, uint32_t port, unsigned interface, unsigned alt) {
  // The index is not checked here, so callers must pass an interface below 3.
  const InterfaceInfo& info = kInterfaces[interface];
  return "P: " + devpath + "/" + interfaceName(port, interface) +
         "\nE: SUBSYSTEM=usb\nE: DEVTYPE=usb_interface\nE: DRIVER=snd-usb-audio\nE: INTERFACE=1/" +
         std::to_string(info.subclass) + "/0\nA: bInterfaceNumber=" + format("%02x", interface) +
         "\\n\nA: bAlternateSetting=" + format("%2u", alt) +
         "\\n\nA: bInterfaceClass=01\\n\nA: bInterfaceSubClass=" + format("%02x", info.subclass) +
         "\\n\nA: bNumEndpoints=" + format("%02x", alt ? 1 : 0) + "\\n\n";
}

}  // namespace usbemu
