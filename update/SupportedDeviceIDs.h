// Build-time settings: the USB vendor and product ID of the device this
// updater is for (the KV-30), as the direct USB path matches them.
#pragma once

#include <cstdint>

constexpr int32_t kSupportedVendorID = 0x2E6A;
constexpr int32_t kSupportedProductID = 0x0208;
