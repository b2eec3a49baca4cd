// Build-time settings: the USB product IDs of the maker's models, in
// ascending order, with the status line each one shows when connected.
#pragma once

#include <cstdint>

struct FWModel {
    uint16_t productID;
    const char* connectedFormat;  // version text, then the revision character
};

constexpr FWModel kModelTable[] = {
    {0x0201, "KV-41 - version %s(k%c) connected"},
    {0x0202, "KV-42 - version %s(k%c) connected"},
    {0x0203, "KV-61 - version %s(k%c) connected"},
    {0x0204, "KV-52 - version %s(k%c) connected"},
    {0x0205, "KV-51 - version %s(k%c) connected"},
    {0x0206, "KV-63 - version %s(k%c) connected"},
    {0x0207, "KV-62 - version %s(k%c) connected"},
    {0x0208, "KV-30 - version %s(k%c) connected"},
};
