// Word and halfword access to a ZX_Dispatch payload, in the host's byte order.
#pragma once

#include <kv30/DriverRecords.h>

#include <cstdint>
#include <cstring>

namespace zxapi_payload {

inline ZX_Dispatch makeRecord(uint32_t code)
{
    ZX_Dispatch record{};
    record.code = code;
    return record;
}

inline uint32_t word(const ZX_Dispatch& record, unsigned n)
{
    uint32_t value;
    std::memcpy(&value, record.payload + 4 * n, sizeof value);
    return value;
}

inline void setWord(ZX_Dispatch& record, unsigned n, uint32_t value)
{
    std::memcpy(record.payload + 4 * n, &value, sizeof value);
}

inline uint16_t halfword(const ZX_Dispatch& record, unsigned n)
{
    uint16_t value;
    std::memcpy(&value, record.payload + 2 * n, sizeof value);
    return value;
}

inline void setHalfword(ZX_Dispatch& record, unsigned n, uint16_t value)
{
    std::memcpy(record.payload + 2 * n, &value, sizeof value);
}

}  // namespace zxapi_payload
