// One private simulated kernel with one plugged device, and a USBDevice on its
// driver service, built the way the registry builds it.
#pragma once

#include "SimHarness.h"
#include "deviceapi/USBDevice.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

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
    void fault(const std::vector<std::string>& words);

    SimKernel sim;
    std::string id;  // the plugged device's id
    USBDevice* device = nullptr;
    std::vector<std::string> plugOptions;  // set before SetUp runs
};

// The hex digits after "in=" / "out=" on a trace line; empty when absent.
std::string traceField(const std::string& line, const std::string& key);
