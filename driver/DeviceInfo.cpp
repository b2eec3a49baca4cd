#include "driver/DeviceInfo.h"

#include <cstdio>

#include "kernel/Device.h"

namespace kv30d {

FirmwareInfo firmwareFromAnswer(const uint8_t (&answer)[kVersionAnswerSize]) {
  FirmwareInfo f;
  f.revision = answer[0];
  const unsigned major = answer[1], minors = answer[2];
  f.word = kv30::kernel::firmwareVersionWord(major, minors, f.revision);
  // The text the updater compares with its image's version: major, then the
  // two-digit minor, as its own version texts read.
  char text[16];
  std::snprintf(text, sizeof text, "%u.%02u", major, minors);
  f.text = text;
  return f;
}

ZX_DeviceDescriptor summaryOf(const DescriptorFields& usb, uint32_t locationID, uint8_t revision) {
  ZX_DeviceDescriptor d{};
  d.idVendor = usb.idVendor;
  d.bcdDevice = usb.bcdDevice;
  d.locationID = locationID;
  d.idProduct = usb.idProduct;
  d.revision = revision;
  return d;
}

}  // namespace kv30d
