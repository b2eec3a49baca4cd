// Arbitrary descriptor summaries, with counts far beyond the arrays.
#include "deviceapi/DeviceIdentification.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    struct Args {
        uint32_t configIndex;
        uint32_t rate;
        uint8_t format0, format1, discreteOnly, toDevice;
    } args{};
    // The first bytes of the input become the call's arguments and the rest the record, so a
    // shorter input ends here.
    if (size < sizeof(args))
        return 0;
    std::memcpy(&args, data, sizeof(args));
    data += sizeof(args);
    size -= sizeof(args);

    auto info = std::make_unique<APIDeviceInfo>();
    // Zeroed first, because a short input fills only a prefix of the record and the rest must
    // still be defined.
    std::memset(info.get(), 0, sizeof(APIDeviceInfo));
    std::memcpy(info.get(), data, size < sizeof(APIDeviceInfo) ? size : sizeof(APIDeviceInfo));
    // The modulo keeps the index within 0 to 7; each mask keeps the low bit, so an odd byte means
    // true.
    const APIDeviceMatch m = scanAPIDeviceInfo(*info, args.configIndex % 8, args.rate, args.format0, args.format1,
                                               args.discreteOnly & 1, args.toDevice & 1);
    if (m.found && (m.interface >= kAPIMaxInterfaces || m.alternate >= kAPIMaxAlternates))
        __builtin_trap();
    return 0;
}
