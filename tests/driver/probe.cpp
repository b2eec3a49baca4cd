// usbemu-probe: a small libusb program that meets the emulated KV-30 the
// way a driver does (find, detach, claim, control requests, give back; or a
// timed-out request and a re-enumeration followed by hot-plug) and prints
// what it saw, one line per step, for the harness's own test.
#include <libusb.h>

#include <cstdio>
#include <cstring>

namespace {

constexpr uint8_t kVendorOut = LIBUSB_REQUEST_TYPE_VENDOR | LIBUSB_RECIPIENT_DEVICE | LIBUSB_ENDPOINT_OUT;
constexpr uint8_t kVendorIn = LIBUSB_REQUEST_TYPE_VENDOR | LIBUSB_RECIPIENT_DEVICE | LIBUSB_ENDPOINT_IN;
constexpr unsigned kTimeoutMs = 1000;

// Fits calls that return 0 on success. A control transfer returns its byte count, so one that
// moved 3 bytes would not print as OK.
const char* result(int r) { return r == 0 ? "OK" : libusb_error_name(r); }

// Failed steps are printed and the run goes on. The return value is 0 whatever they gave, so a
// caller has to judge the run by its text. The caller also keeps ownership of the handle.
int probe(libusb_device_handle* h) {
  libusb_device* dev = libusb_get_device(h);
  libusb_device_descriptor d{};
  libusb_get_device_descriptor(dev, &d);
  std::printf("device %04x:%04x bcdDevice %04x bus %u port %u\n", d.idVendor, d.idProduct, d.bcdDevice,
              libusb_get_bus_number(dev), libusb_get_port_number(dev));
  libusb_config_descriptor* cfg = nullptr;
  if (libusb_get_active_config_descriptor(dev, &cfg) == 0) {
    std::printf("interfaces %u:", cfg->bNumInterfaces);
    for (int i = 0; i < cfg->bNumInterfaces; ++i)
      std::printf(" %d/%d alts %d", cfg->interface[i].altsetting[0].bInterfaceClass,
                  cfg->interface[i].altsetting[0].bInterfaceSubClass, cfg->interface[i].num_altsetting);
    std::printf("\n");
    libusb_free_config_descriptor(cfg);
  }
  unsigned char text[64] = {};
  if (libusb_get_string_descriptor_ascii(h, d.iProduct, text, sizeof text) > 0) std::printf("product %s\n", text);
  for (int i = 0; i < 3; ++i) {
    int active = libusb_kernel_driver_active(h, i);
    // This claim comes before the detach on purpose: while a kernel driver holds the interface it
    // should be refused as busy. The second claim, after the detach, is the one the requests below
    // rely on.
    int busy = libusb_claim_interface(h, i);
    int detach = libusb_detach_kernel_driver(h, i);
    int claim = libusb_claim_interface(h, i);
    std::printf("interface %d active %d claim-while-bound %s detach %s claim %s\n", i, active, result(busy),
                result(detach), result(claim));
  }
  unsigned char block[64], back[64];
  // Values wrap at 256: byte 36 is 253 and byte 37 is 4. No two of the 64 are equal, so a shifted
  // or repeated answer cannot pass the comparison.
  for (int i = 0; i < 64; ++i) block[i] = static_cast<unsigned char>(i * 7 + 1);
  int w = libusb_control_transfer(h, kVendorOut, 0x55, 0, 5, block, 64, kTimeoutMs);
  int r = libusb_control_transfer(h, kVendorIn, 0x55, 0, 5, back, 64, kTimeoutMs);
  // The length is tested first because back is uninitialized until a full block has been read into
  // it.
  std::printf("write %d read %d same %d\n", w, r, r == 64 && std::memcmp(block, back, 64) == 0);
  // Zeroed so that a failed read still prints defined values.
  unsigned char version[3] = {};
  int v = libusb_control_transfer(h, kVendorIn, 0x56, 0, 0, version, 3, kTimeoutMs);
  std::printf("version %d: %c %u %u\n", v, version[0], version[1], version[2]);
  // A request the device stalls comes back from libusb as LIBUSB_ERROR_PIPE.
  int s = libusb_control_transfer(h, kVendorIn, 0x99, 0, 0, back, 8, kTimeoutMs);
  std::printf("unknown %s\n", libusb_error_name(s));
  int z = libusb_control_transfer(h, 0x00, 0x0B, 0, 1, nullptr, 0, kTimeoutMs);
  std::printf("early commit %s\n", libusb_error_name(z));
  for (int i = 0; i < 3; ++i) {
    // Release has to come before attach: libusb refuses to attach a kernel driver to an interface
    // that is still claimed.
    int rel = libusb_release_interface(h, i);
    int att = libusb_attach_kernel_driver(h, i);
    std::printf("interface %d release %s attach %s active %d\n", i, result(rel), result(att),
                libusb_kernel_driver_active(h, i));
  }
  return 0;
}

// Running totals, not flags: the callback may fire inside any libusb call that handles events, so
// a change can be counted before anyone waits for it.
int arrived = 0, left = 0;

int LIBUSB_CALL onHotplug(libusb_context*, libusb_device* dev, libusb_hotplug_event event, void*) {
  bool arrival = event == LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED;
  (arrival ? arrived : left)++;
  std::printf("%s address %u\n", arrival ? "arrived" : "left", libusb_get_device_address(dev));
  // A nonzero return would make libusb deregister the callback.
  return 0;
}

// Runs the event loop for at most 100 rounds of 50 ms, about 5 s. The counter is taken by
// reference because onHotplug changes it during those rounds; if the target is already met, it
// returns at once.
bool waitFor(libusb_context* ctx, const int& counter, int target) {
  for (int i = 0; i < 100 && counter < target; ++i) {
    timeval tv{0, 50000};
    libusb_handle_events_timeout_completed(ctx, &tv, nullptr);
  }
  return counter >= target;
}

// A request slower than its timeout, then a re-enumeration followed by hot-plug.
int followReenumeration(libusb_context* ctx, libusb_device_handle* h) {
  unsigned char version[3];
  int slow = libusb_control_transfer(h, kVendorIn, 0x56, 0, 0, version, 3, 100);
  std::printf("slow %s\n", result(slow));
  libusb_hotplug_callback_handle cb;
  // With the enumerate flag the device already on the bus is reported as an arrival too. That
  // makes arrived 1 before the re-enumeration, which is why the wait for the return asks for 2.
  libusb_hotplug_register_callback(ctx, LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED | LIBUSB_HOTPLUG_EVENT_DEVICE_LEFT,
                                   LIBUSB_HOTPLUG_ENUMERATE, 0x2E6A, 0x0208, LIBUSB_HOTPLUG_MATCH_ANY, onHotplug,
                                   nullptr, &cb);
  int r = libusb_control_transfer(h, kVendorOut, 0x52, 0, 0, nullptr, 0, kTimeoutMs);
  std::printf("reenumerate %s\n", result(r));
  bool gone = waitFor(ctx, left, 1);
  // The old handle is kept open until here to show that it does not follow the device to its new
  // address.
  int after = libusb_control_transfer(h, kVendorIn, 0x56, 0, 0, version, 3, kTimeoutMs);
  std::printf("left %d old handle %s\n", gone, result(after));
  libusb_close(h);
  std::printf("back %d\n", waitFor(ctx, arrived, 2));
  libusb_hotplug_deregister_callback(ctx, cb);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  libusb_context* ctx = nullptr;
  if (libusb_init(&ctx) != 0) return 1;
  libusb_device_handle* h = libusb_open_device_with_vid_pid(ctx, 0x2E6A, 0x0208);
  if (!h) {
    std::printf("no device\n");
    libusb_exit(ctx);
    return 1;
  }
  int r = 0;
  if (argc > 1 && std::strcmp(argv[1], "reenumerate") == 0) {
    // This branch closes the handle itself, partway through; probe leaves that to main. Either way
    // it is closed before libusb_exit.
    r = followReenumeration(ctx, h);
  } else {
    r = probe(h);
    libusb_close(h);
  }
  libusb_exit(ctx);
  std::fflush(stdout);
  return r;
}
