// Build-time settings of the kernels: the vendor ID of the devices they drive
// and the model table, in the order of the updater's own. A build for other
// hardware changes them here, for the simulator and the real driver alike.
#pragma once

#include <array>
#include <cstdint>

namespace kv30 {

constexpr uint16_t kVendorID = 0x2E6A;  // MERILO

struct Model {
  const char* name;
  uint16_t product;
};

constexpr std::array<Model, 8> kModels{{{"KV-41", 0x0201},
                                        {"KV-42", 0x0202},
                                        {"KV-61", 0x0203},
                                        {"KV-52", 0x0204},
                                        {"KV-51", 0x0205},
                                        {"KV-63", 0x0206},
                                        {"KV-62", 0x0207},
                                        {"KV-30", 0x0208}}};

}  // namespace kv30
