// One private simulated kernel with one plugged device, and a USBDevice on its
// driver service, built the way the registry builds it.
#pragma once

#include "deviceapi/USBDevice.h"
#include "support/Hex.h"
#include "support/SimKernel.h"
#include "support/OutputCapture.h"
#include "support/Wait.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using kv30test::hexBytes;

class DeviceFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // A handle on the first driver service, retained once, not opened.
    USBDevice* makeDevice();
    // The method calls the daemon traced since the last clearTrace().
    std::vector<std::string> methodCalls();
    std::vector<std::string> callsOfCode(uint32_t code);
    void clearTrace() { sim.must({"trace", "clear"}); }
    // A fault on the plugged device until the returned object goes.
    kv30test::Fault fault(const std::vector<std::string>& words) { return sim.fault(deviceID, words); }

    kv30test::SimKernel sim;
    unsigned deviceID = 0;
    std::string id;  // the same, as the control commands take it
    USBDevice* device = nullptr;
    std::vector<std::string> plugOptions;  // set before SetUp runs
};

// The same with the handle open and the calls of open forgotten.
class OpenDeviceFixture : public DeviceFixture {
protected:
    void SetUp() override
    {
        DeviceFixture::SetUp();
        ASSERT_TRUE(device->open(true));
        clearTrace();
    }
};

// The hex digits after "in=" / "out=" on a trace line; empty when absent.
std::string traceField(const std::string& line, const std::string& key);
