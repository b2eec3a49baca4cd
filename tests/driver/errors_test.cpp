/*
 * Pins down how libusb results turn into the platform's 32-bit return codes, first for bare error
 * codes and then for control transfers, where the byte count matters too.
 */
#include <gtest/gtest.h>

#include <libusb.h>

#include "driver/Errors.h"

namespace {

// The platform's values, as the updater's side knows them.
constexpr int32_t kSuccess = 0;
// The top bit is set in each failure code, so as int32_t they are negative; 0xE00002BC, for
// instance, is -536870212.
constexpr int32_t kPipeStalled = static_cast<int32_t>(0xE000404F);
constexpr int32_t kTimeout = static_cast<int32_t>(0xE00002D6);
constexpr int32_t kNoDevice = static_cast<int32_t>(0xE00002C0);
constexpr int32_t kBusy = static_cast<int32_t>(0xE00002D5);
constexpr int32_t kNotPrivileged = static_cast<int32_t>(0xE00002C1);
constexpr int32_t kUnderrun = static_cast<int32_t>(0xE00002E7);
constexpr int32_t kError = static_cast<int32_t>(0xE00002BC);

TEST(DriverErrors, LibusbErrorsBecomeTheKernelCodesOfTheSameFailure) {
  struct Case {
    int libusb;
    int32_t expected;
  } cases[] = {
      {LIBUSB_SUCCESS, kSuccess},       {LIBUSB_ERROR_PIPE, kPipeStalled},
      {LIBUSB_ERROR_TIMEOUT, kTimeout}, {LIBUSB_ERROR_NO_DEVICE, kNoDevice},
      {LIBUSB_ERROR_BUSY, kBusy},       {LIBUSB_ERROR_ACCESS, kNotPrivileged},
      {LIBUSB_ERROR_OTHER, kError},     {-1000, kError},
  };
  // -1000 is no libusb error code, so its row checks that an unknown value falls back to kError.
  for (const Case& c : cases) EXPECT_EQ(kv30d::kernelReturnOf(c.libusb), c.expected) << libusb_error_name(c.libusb);
}

// A negative result is an error whatever the length: a timeout with wLength 0 must stay kTimeout,
// while 63 of 64 bytes is an underrun.
TEST(DriverErrors, ATransferSucceedsOnlyWhenItMovedEveryByteAskedFor) {
  struct Case {
    int result;
    uint16_t wLength;
    int32_t expected;
  } cases[] = {
      {64, 64, kSuccess},
      {3, 3, kSuccess},
      {0, 0, kSuccess},  // zero-length request
      {63, 64, kUnderrun},
      {0, 3, kUnderrun},
      {2, 3, kUnderrun},
      {LIBUSB_ERROR_PIPE, 64, kPipeStalled},
      {LIBUSB_ERROR_TIMEOUT, 0, kTimeout},
  };
  for (const Case& c : cases)
    EXPECT_EQ(kv30d::transferResult(c.result, c.wLength), c.expected) << c.result << " of " << c.wLength;
}

}  // namespace
