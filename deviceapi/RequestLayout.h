// Command 34 in either of its layouts: both share the field names, only
// their places differ.
#pragma once

#include <kv30/DriverRecords.h>

#include <cstring>

template <class Layout>
Layout requestLayout(EDirection direction, EDRQ_Level type, EDRQ_Recipient recipient, unsigned char bRequest,
                     unsigned short wValue, unsigned short wIndex, const char* data, unsigned short length)
{
    Layout layout{};
    layout.code = ZXCMD_USBRequest;
    layout.direction = direction;
    layout.type = type;
    layout.recipient = recipient;
    layout.bRequest = bRequest;
    layout.wValue = wValue;
    layout.wIndex = wIndex;
    layout.length = length;
    if (data && length != 0)
        std::memcpy(layout.data, data, length);
    return layout;
}
