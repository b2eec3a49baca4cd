/*
 * Turns libusb results into the kernel return codes the driver answers with. Finished control
 * transfers are judged by length first, and their negative results go through the same table as
 * plain libusb errors.
 */
#include "driver/Errors.h"

#include <libusb.h>

#include "driver/ReturnCodes.h"

namespace kv30d {

int32_t kernelReturnOf(int libusbError) {
  switch (libusbError) {
    case LIBUSB_SUCCESS: return ret::Success;
    case LIBUSB_ERROR_PIPE: return ret::PipeStalled;
    case LIBUSB_ERROR_TIMEOUT: return ret::Timeout;
    case LIBUSB_ERROR_NO_DEVICE: return ret::NoDevice;
    case LIBUSB_ERROR_NOT_FOUND: return ret::NotFound;
    case LIBUSB_ERROR_ACCESS: return ret::NotPrivileged;
    case LIBUSB_ERROR_BUSY: return ret::Busy;
    case LIBUSB_ERROR_OVERFLOW: return ret::Overrun;
    case LIBUSB_ERROR_NO_MEM: return ret::NoMemory;
    case LIBUSB_ERROR_INVALID_PARAM: return ret::BadArgument;
    case LIBUSB_ERROR_NOT_SUPPORTED: return ret::Unsupported;
    case LIBUSB_ERROR_IO: return ret::IOError;
    case LIBUSB_ERROR_INTERRUPTED: return ret::Aborted;
    // LIBUSB_ERROR_OTHER ends here, as would a positive byte count.
    default: return ret::Error;
  }
}

// With wLength 64, a result of 64 is Success and 63 is Underrun; a request without data gives 0 of
// 0, also Success.
int32_t transferResult(int libusbResult, uint16_t wLength) {
  if (libusbResult < 0) return kernelReturnOf(libusbResult);
  return libusbResult < wLength ? ret::Underrun : ret::Success;
}

}  // namespace kv30d
