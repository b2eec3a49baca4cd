/*
 * Runs kv30d::streaming against a temporary folder laid out like sysfs, so no device is needed.
 * Each test writes the alternate settings it wants and then asks whether the device streams.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "driver/Streaming.h"
#include "support/TempDir.h"

namespace {

namespace fs = std::filesystem;

// A sysfs tree of the test's own, with the interface folders of one device.
class DriverStreaming : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(dir_.path().empty()); }
  // Creates the interface's folder if needed and replaces an earlier setting, so a test can change
  // it midway.
  void setting(const std::string& interface, const char* text) {
    fs::path folder = root_ / "bus/usb/devices" / interface;
    fs::create_directories(folder);
    std::ofstream(folder / "bAlternateSetting") << text;
  }
  bool streaming(std::vector<uint8_t> interfaces, kv30d::UsbLocation where = {1, {1}}) {
    return kv30d::streaming(root_.string(), where, 1, interfaces);
  }
  kv30test::TempDir dir_{"kv30-sysfs"};
  // Initialized from dir_, so it must stay declared after it.
  fs::path root_ = dir_.path();
};

TEST_F(DriverStreaming, AnyStreamingInterfaceAtAnotherSettingThanZeroStreams) {
  setting("1-1:1.1", " 0\n");
  setting("1-1:1.2", " 0\n");
  EXPECT_FALSE(streaming({1, 2}));
  setting("1-1:1.2", " 1\n");
  EXPECT_TRUE(streaming({1, 2}));
  EXPECT_FALSE(streaming({1}));  // only the listed interfaces count
}

TEST_F(DriverStreaming, LooksInTheFolderOfThisDeviceAndConfiguration) {
  setting("1-1:1.1", " 1\n");
  EXPECT_FALSE(streaming({1}, {1, {2}}));
  EXPECT_FALSE(streaming({1}, {2, {1}}));
  // Configuration 2 would be folder 1-1:2.1, which does not exist here.
  EXPECT_FALSE(kv30d::streaming(root_.string(), {1, {1}}, 2, {1}));
  EXPECT_TRUE(streaming({1}, {1, {1}}));
}

TEST_F(DriverStreaming, AnUnreadableSettingCountsAsZero) {
  // Nothing has been written yet, so even the folder is absent.
  EXPECT_FALSE(streaming({1}));
  setting("1-1:1.1", "garbage\n");
  EXPECT_FALSE(streaming({1}));
}

}  // namespace
