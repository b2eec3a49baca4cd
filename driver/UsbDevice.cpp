/*
 * Opens a device through libusb, caches what it publishes, and carries its control requests. For
 * an update, takeOver claims every interface, detaching kernel drivers where needed, and notes
 * each step in claimed_ and detached_; giveBack undoes exactly those steps, also when a take-over
 * fails halfway. The destructor calls it too, so the handle must stay open until then.
 */
#include "driver/UsbDevice.h"

#include "driver/Errors.h"
#include "driver/ReturnCodes.h"
#include "driver/Streaming.h"

namespace kv30d {

std::unique_ptr<UsbDevice> UsbDevice::open(libusb_device* device, const UsbDeviceOptions& options, std::string& why) {
  std::unique_ptr<UsbDevice> d(new UsbDevice);
  d->options_ = options;
  d->device_ = libusb_ref_device(device);
  int r = libusb_get_device_descriptor(device, &d->descriptor_);
  if (r == 0) r = libusb_open(device, &d->handle_);
  if (r != 0) {
    // A null handle tells the destructor that there is nothing to close.
    d->handle_ = nullptr;
    why = std::string("cannot open: ") + libusb_error_name(r);
    return nullptr;
  }

  d->location_.bus = libusb_get_bus_number(device);
  uint8_t ports[7];
  int depth = libusb_get_port_numbers(device, ports, sizeof ports);
  // A root hub gives 0 and an error is negative; either way the port list stays empty.
  if (depth > 0) d->location_.ports.assign(ports, ports + depth);

  libusb_config_descriptor* config = nullptr;
  // Without an active configuration the interface lists stay empty and configuration_ keeps its
  // default of 1.
  if (libusb_get_active_config_descriptor(device, &config) == 0) {
    d->configuration_ = config->bConfigurationValue;
    for (int i = 0; i < config->bNumInterfaces; ++i) {
      const libusb_interface& in = config->interface[i];
      if (in.num_altsetting < 1) continue;
      const libusb_interface_descriptor& alt = in.altsetting[0];
      d->interfaces_.push_back(alt.bInterfaceNumber);
      if (alt.bInterfaceClass == kAudioClass && alt.bInterfaceSubClass == kAudioStreamingSubclass)
        d->streamingInterfaces_.push_back(alt.bInterfaceNumber);
    }
    libusb_free_config_descriptor(config);
  }

  if (d->descriptor_.iSerialNumber) {
    unsigned char text[128];
    int n = libusb_get_string_descriptor_ascii(d->handle_, d->descriptor_.iSerialNumber, text, sizeof text);
    if (n > 0) d->serial_.assign(reinterpret_cast<char*>(text), static_cast<size_t>(n));
  }

  // Read once here: the version only changes through a re-enumeration,
  // which makes a new device of it.
  uint8_t answer[kVersionAnswerSize] = {};
  kv30::kernel::UsbSetup version{LIBUSB_ENDPOINT_IN | LIBUSB_REQUEST_TYPE_VENDOR | LIBUSB_RECIPIENT_DEVICE,
                                 kVersionRequest, 0, 0, kVersionAnswerSize};
  // A failed version request does not fail the opening: the word stays 0 and the text empty,
  // meaning unknown.
  if (d->control(version, answer).result == ret::Success) d->firmware_ = firmwareFromAnswer(answer);
  return d;
}

UsbDevice::~UsbDevice() {
  // After a failed opening both lists are empty, so this makes no call on the null handle.
  giveBack();
  if (handle_) libusb_close(handle_);
  libusb_unref_device(device_);
}

uint32_t UsbDevice::locationID() const { return kv30d::locationID(location_); }

ZX_DeviceDescriptor UsbDevice::summary() const {
  return summaryOf({descriptor_.idVendor, descriptor_.idProduct, descriptor_.bcdDevice}, locationID(),
                   firmware_.revision);
}

ControlOutcome UsbDevice::control(const kv30::kernel::UsbSetup& setup, uint8_t* data) {
  int r = libusb_control_transfer(handle_, setup.bmRequestType, setup.bRequest, setup.wValue, setup.wIndex,
                                  setup.wLength ? data : nullptr, setup.wLength, options_.timeoutMs);
  // A short transfer reports Underrun along with the bytes that did move; an error reports 0
  // bytes.
  return {transferResult(r, setup.wLength), r > 0 ? static_cast<uint32_t>(r) : 0u};
}

int32_t UsbDevice::takeOver(std::string& why) {
  // A repeated take-over must not claim again or add second entries to the lists.
  if (taken_) return ret::Success;
  if (streaming(options_.sysfsRoot, location_, configuration_, streamingInterfaces_)) {
    why = "the device streams audio";
    return ret::Busy;
  }
  // Interfaces without a kernel driver are claimed first: one that another
  // program holds refuses the take-over before any driver is detached.
  std::vector<uint8_t> driven;
  for (uint8_t i : interfaces_) {
    // 1 means a driver is bound and 0 means none; a negative error skips the claim and fails the
    // take-over.
    int active = libusb_kernel_driver_active(handle_, i);
    if (active == 1) {
      driven.push_back(i);
      continue;
    }
    int r = active < 0 ? active : libusb_claim_interface(handle_, i);
    if (r != 0) {
      // Releases the interfaces claimed earlier in this loop, so a refusal leaves none behind.
      giveBack();
      why = "interface " + std::to_string(i) +
            (r == LIBUSB_ERROR_BUSY ? " is held by another program" : std::string(": ") + libusb_error_name(r));
      return kernelReturnOf(r);
    }
    claimed_.push_back(i);
  }
  for (uint8_t i : driven) {
    int r = libusb_detach_kernel_driver(handle_, i);
    // Noted before the claim is tried, so that giveBack binds the driver again if the claim fails.
    if (r == 0) detached_.push_back(i);
    // LIBUSB_ERROR_NOT_FOUND means the driver went away since the check above; the interface can
    // still be claimed, but there is no driver to bind again later.
    if (r == 0 || r == LIBUSB_ERROR_NOT_FOUND) r = libusb_claim_interface(handle_, i);
    if (r != 0) {
      giveBack();
      why = "interface " + std::to_string(i) + " not taken from its driver: " + libusb_error_name(r);
      return kernelReturnOf(r);
    }
    claimed_.push_back(i);
  }
  taken_ = true;
  return ret::Success;
}

void UsbDevice::giveBack() {
  // On a device that has gone these fail, and there is nothing left to give back.
  for (uint8_t i : claimed_) libusb_release_interface(handle_, i);
  // Attaching follows the releases, since a kernel driver cannot bind to an interface that is
  // still claimed.
  for (uint8_t i : detached_) libusb_attach_kernel_driver(handle_, i);
  // Emptied so that a second call, such as the destructor's after an explicit one, does nothing.
  claimed_.clear();
  detached_.clear();
  taken_ = false;
}

}  // namespace kv30d
