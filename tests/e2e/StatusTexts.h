// What the updater's window says, as the end-to-end cases of every front
// expect to read it.
#pragma once

#include <string>

namespace e2e::texts {

inline const std::string kTitle = "KV-30 Firmware Updater 1.01 (kA)";
inline const std::string kIdle = "Device not detected.";
inline const std::string kConnected100 = "KV-30 - version 1.00(kA) connected";
inline const std::string kConnected101 = "KV-30 - version 1.01(kA) connected";
inline const std::string kNotSuitable =
    "This update is not suitable for your device.\nPlease contact your manufacturer.";
inline const std::string kFailed = "Failed updating firmware. Unplug the device now.";
inline const std::string kResetFailed = "Reset device failed.\r\nUnplug the device and retry.";
inline const std::string kUpdateFailed = "Update failed. Unplug the device now.";
inline const std::string kSuccess = "Update to version 1.01 successful. Unplug the device now.";

}  // namespace e2e::texts
