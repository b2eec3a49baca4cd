// The one translation of libusb's results into kernel return codes, so that
// the updater meets a real device's failures as it meets a simulated one's.
#pragma once

#include <cstdint>

namespace kv30d {

// The kernel return code of a libusb error (a negative LIBUSB_ERROR_*).
int32_t kernelReturnOf(int libusbError);

// A finished control transfer: libusb's result (bytes moved, or an error)
// against the length asked for. A short transfer fails like a stall would:
// the firmware protocol never moves part of a block.
int32_t transferResult(int libusbResult, uint16_t wLength);

}  // namespace kv30d
