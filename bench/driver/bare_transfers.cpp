// The transfers alone: plain libusb on the emulated KV-30, run by the harness
// in kv30d's place, timing the same 64-byte firmware reads kv30d carries.
// Prints "median_us X" and exits.
#include <libusb.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

int main() {
  libusb_context* ctx = nullptr;
  if (libusb_init(&ctx) != 0) return 1;
  libusb_device_handle* h = nullptr;
  for (int i = 0; i < 100 && !h; ++i) {
    h = libusb_open_device_with_vid_pid(ctx, 0x2E6A, 0x0208);
    if (!h) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  if (!h) return 1;
  std::vector<double> us;
  unsigned char block[64];
  for (int i = 0; i < 2000; ++i) {
    auto start = std::chrono::steady_clock::now();
    int r = libusb_control_transfer(h, 0xC0, 0x55, 0, static_cast<uint16_t>(i % 96), block, 64, 5000);
    us.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    if (r != 64) return 1;
  }
  std::nth_element(us.begin(), us.begin() + us.size() / 2, us.end());
  std::printf("median_us %.1f\n", us[us.size() / 2]);
  std::fflush(stdout);
  libusb_close(h);
  libusb_exit(ctx);
  return 0;
}
