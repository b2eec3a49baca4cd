/*
 * Plugs a simulated device, finds its driver service through IOKit and wraps it in a USBDevice for
 * the tests. It also cuts the kernel's trace into method calls and fields, so tests can check what
 * was sent.
 */
#include "DeviceFixture.h"

#include <IOKit/IOKitLib.h>

#include <sstream>

void DeviceFixture::SetUp()
{
    deviceID = sim.plug(plugOptions);
    ASSERT_NE(deviceID, 0u);
    id = std::to_string(deviceID);
    sim.must({"trace", "on"});
    device = makeDevice();
    ASSERT_NE(device, nullptr);
}

void DeviceFixture::TearDown()
{
    if (device)
        device->release();
}

USBDevice* DeviceFixture::makeDevice()
{
    io_iterator_t iterator = 0;
    if (IOServiceGetMatchingServices(kIOMasterPortDefault, IOServiceMatching("ZRKernelDeviceMeriloKV30"),
                                     &iterator) != kIOReturnSuccess)
        return nullptr;
    USBDevice* made = nullptr;
    if (io_service_t service = IOIteratorNext(iterator)) {
        made = new USBDevice(service);
        // This reference is the one TearDown releases.
        made->retain();
        IOObjectRelease(service);
    }
    IOObjectRelease(iterator);
    return made;
}

std::vector<std::string> DeviceFixture::methodCalls()
{
    std::vector<std::string> calls;
    std::istringstream lines(sim.must({"trace"}));
    for (std::string line; std::getline(lines, line);)
        if (line.find(" method ") != std::string::npos)
            calls.push_back(line.substr(line.find(" method ") + 8));
    return calls;
}

std::vector<std::string> DeviceFixture::callsOfCode(uint32_t code)
{
    std::vector<std::string> calls;
    // The trailing space keeps code 3 from matching 34.
    const std::string prefix = std::to_string(code) + " ";
    for (const std::string& c : methodCalls())
        if (c.compare(0, prefix.size(), prefix) == 0)
            calls.push_back(c);
    return calls;
}

std::string traceField(const std::string& line, const std::string& key)
{
    const size_t at = line.find(" " + key + "=");
    if (at == std::string::npos)
        return "";
    const size_t from = at + key.size() + 2;
    // For the last field find gives npos, and the oversized length makes substr take the rest of
    // the line.
    return line.substr(from, line.find(' ', from) - from);
}
