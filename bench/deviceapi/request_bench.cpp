// A 64-byte control request through the device API beside the bare kernel
// call that carries it, against a running simulated kernel ($KV30_SIM_SOCKET).
#include "deviceapi/USBDevice.h"

#include <IOKit/IOKitLib.h>
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

USBDevice* openDevice()
{
    static USBDevice* device = [] {
        USBDevice* found = nullptr;
        io_iterator_t iterator = 0;
        if (IOServiceGetMatchingServices(kIOMasterPortDefault, IOServiceMatching("ZRKernelDeviceMeriloKV30"),
                                         &iterator) == kIOReturnSuccess) {
            if (io_service_t service = IOIteratorNext(iterator)) {
                found = new USBDevice(service);
                found->retain();
                IOObjectRelease(service);
            }
            IOObjectRelease(iterator);
        }
        if (!found || !found->open(true)) {
            std::fprintf(stderr, "no KV-30 device to open on the simulated kernel\n");
            std::exit(1);
        }
        return found;
    }();
    return device;
}

constexpr unsigned char kFirmwareBlock = 0x55;

void BM_DeviceApiRequest64(benchmark::State& state)
{
    USBDevice* device = openDevice();
    char block[64];
    for (auto _ : state) {
        if (!device->request(EDirectionDeviceToHost, EDRQ_Vendor, EDRQ_Device, kFirmwareBlock, 0, 0, block,
                             sizeof block, true))
            state.SkipWithError("request failed");
        benchmark::DoNotOptimize(block);
    }
}
BENCHMARK(BM_DeviceApiRequest64)->UseRealTime();

void BM_BareIOKitCall260(benchmark::State& state)
{
    USBDevice* device = openDevice();
    ZX_RequestDataFirst layout{};
    layout.code = ZXCMD_USBRequest;
    layout.direction = EDirectionDeviceToHost;
    layout.type = EDRQ_Vendor;
    layout.recipient = EDRQ_Device;
    layout.bRequest = kFirmwareBlock;
    layout.length = 64;
    ZX_Dispatch record;
    for (auto _ : state) {
        std::memcpy(&record, &layout, sizeof record);
        IOByteCount answered = sizeof record;
        if (IOConnectMethodStructureIStructureO(device->mConnection.load(), kZXDispatchMethod, sizeof record,
                                                &answered, &record, &record) != kIOReturnSuccess)
            state.SkipWithError("kernel call failed");
        benchmark::DoNotOptimize(record);
    }
}
BENCHMARK(BM_BareIOKitCall260)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
