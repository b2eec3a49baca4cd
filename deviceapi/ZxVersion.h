// The version record of the device API, for driver and firmware versions.
#pragma once

#include <cstdint>

struct ZxVersion {
    int32_t major;
    int32_t minor;
    int32_t release;  // driver: stage 0 dev .. 4 final; firmware: third number
    int32_t build;    // driver: build number; firmware: revision byte
    char buildChar;
    char text[64];
    char reportedText[16];  // firmware text as the driver reports it
};

// Driver form: "1.05", "1.05b3"; returns the characters written into text.
int _zxapiMakeVersionString(ZxVersion& version);
// Firmware form: "1.2.3".
int _zxapiMakeVersionStringFirmware(ZxVersion& version);
