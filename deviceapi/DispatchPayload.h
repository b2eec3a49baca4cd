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

// Element n of the payload read as an array of T.
template <class T> T element(const ZX_Dispatch& record, unsigned n)
{
    T value;
    std::memcpy(&value, record.payload + sizeof(T) * n, sizeof value);
    return value;
}

template <class T> void setElement(ZX_Dispatch& record, unsigned n, T value)
{
    std::memcpy(record.payload + sizeof(T) * n, &value, sizeof value);
}

inline uint32_t word(const ZX_Dispatch& record, unsigned n)
{
    return element<uint32_t>(record, n);
}
inline void setWord(ZX_Dispatch& record, unsigned n, uint32_t value)
{
    setElement(record, n, value);
}
inline uint16_t halfword(const ZX_Dispatch& record, unsigned n)
{
    return element<uint16_t>(record, n);
}
inline void setHalfword(ZX_Dispatch& record, unsigned n, uint16_t value)
{
    setElement(record, n, value);
}

}  // namespace zxapi_payload
