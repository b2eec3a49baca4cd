// A 64-byte control request through the device API beside the bare kernel
// call that carries it, against a running simulated kernel ($KV30_SIM_SOCKET).
#include "deviceapi/RequestLayout.h"
#include "deviceapi/USBDevice.h"

#include <IOKit/IOKitLib.h>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

USBDevice* openDevice()
{
    // The static is initialised on the first call only, so the benchmarks share one open device
    // and the search and open happen once, outside the timed loops.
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
        // Covers a failed lookup, no matching service and a device that will not open. None of the
        // benchmarks can run then, so the whole process ends.
        if (!found || !found->open(true)) {
            std::fprintf(stderr, "no KV-30 device to open on the simulated kernel\n");
            std::exit(1);
        }
        return found;
    }();
    return device;
}

// Takes the array by reference so that sizeof block is the block's size and not a pointer's.
// Callers pass char[64], which compiles only while kZXFirmwareBlockSize is 64.
bool apiRequest(USBDevice* device, char (&block)[kZXFirmwareBlockSize])
{
    return device->request(EDirectionDeviceToHost, EDRQ_Vendor, EDRQ_Device, kZXRequestFirmwareBlock, 0, 0, block,
                           sizeof block, true);
}

// Builds the same firmware read that apiRequest() asks for, with the same direction, type,
// recipient, request and length, so the two paths differ only in the code around the kernel call.
// No data pointer is given; the answer comes back in the record.
ZX_Dispatch bareRecord()
{
    const auto layout = requestLayout<ZX_RequestDataFirst>(
        EDirectionDeviceToHost, EDRQ_Vendor, EDRQ_Device, kZXRequestFirmwareBlock, 0, 0, nullptr, kZXFirmwareBlockSize);
    ZX_Dispatch record;
    std::memcpy(&record, &layout, sizeof record);
    return record;
}

bool bareCall(USBDevice* device, ZX_Dispatch& record)
{
    IOByteCount answered = sizeof record;
    // Goes over the connection the device object already opened, so both paths use the same user
    // client. The answer overwrites the record, so callers must restore it from a kept request
    // before each call.
    return IOConnectMethodStructureIStructureO(device->mConnection.load(), kZXDispatchMethod, sizeof record,
                                               &answered, &record, &record) == kIOReturnSuccess;
}

void BM_DeviceApiRequest64(benchmark::State& state)
{
    USBDevice* device = openDevice();
    char block[64];
    for (auto _ : state) {
        if (!apiRequest(device, block))
            state.SkipWithError("request failed");
        benchmark::DoNotOptimize(block);
    }
}
BENCHMARK(BM_DeviceApiRequest64)->UseRealTime();

void BM_BareIOKitCall260(benchmark::State& state)
{
    USBDevice* device = openDevice();
    const ZX_Dispatch request = bareRecord();
    ZX_Dispatch record;
    for (auto _ : state) {
        // This copy is part of the measured time, here and in BM_Interleaved, since the bare path
        // needs a fresh record for every call.
        record = request;
        if (!bareCall(device, record))
            state.SkipWithError("kernel call failed");
        benchmark::DoNotOptimize(record);
    }
}
BENCHMARK(BM_BareIOKitCall260)->UseRealTime();

// The two paths in turns, each call timed on its own, so that the load of the
// machine falls on both alike; the medians are what run.sh compares.
std::vector<double> gApiSamples, gBareSamples;

void BM_Interleaved(benchmark::State& state)
{
    USBDevice* device = openDevice();
    const ZX_Dispatch request = bareRecord();
    ZX_Dispatch record;
    char block[64];
    using Clock = std::chrono::steady_clock;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        const bool apiOk = apiRequest(device, block);
        const auto t1 = Clock::now();
        record = request;
        const bool bareOk = bareCall(device, record);
        const auto t2 = Clock::now();
        // The results are checked only after t2, so the error handling falls in neither interval.
        if (!apiOk || !bareOk)
            state.SkipWithError("call failed");
        gApiSamples.push_back(std::chrono::duration<double, std::nano>(t1 - t0).count());
        gBareSamples.push_back(std::chrono::duration<double, std::nano>(t2 - t1).count());
        benchmark::DoNotOptimize(block);
        benchmark::DoNotOptimize(record);
    }
}
// The fixed count gives 20000 samples of each path, whatever the speed of the machine.
BENCHMARK(BM_Interleaved)->Iterations(20000)->UseRealTime();

// Works on a copy, since nth_element reorders it, and only as far as needed to put the middle
// element in place. For an even count that is the upper of the two middle ones: index 10000 of
// 20000.
double median(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Without samples, as when a filter leaves out BM_Interleaved, there is nothing to compare and
    // the table is dropped. It also keeps the division below from running on two zero medians.
    if (gApiSamples.empty())
        return 0;
    const double api = median(gApiSamples), bare = median(gBareSamples);
    std::printf("\n%-44s %12s\n", "64-byte request, interleaved (median)", "ns/call");
    std::printf("%-44s %12.0f\n", "USBDevice::request", api);
    std::printf("%-44s %12.0f\n", "bare IOConnectMethodStructureIStructureO", bare);
    // For example, 10800 ns against 10000 ns prints +8.0%; a negative figure means the device
    // API's median was the lower one.
    std::printf("%-44s %+11.1f%%  (goal: under +10%%)\n", "device API adds", (api / bare - 1) * 100);
    std::printf("samples: %zu of each\n", gApiSamples.size());
    return 0;
}
