/*
 * Formats a version record's numbers into its own text buffer, in a driver form and a firmware
 * form. The longest result, three 32-bit numbers with a two-letter suffix, is 36 characters, so
 * the buffer holds it.
 */
#include "deviceapi/ZxVersion.h"

#include <cstdio>

int _zxapiMakeVersionString(ZxVersion& version)
{
    if (version.release == 4)
        return std::snprintf(version.text, sizeof version.text, "%d.%02d", version.major, version.minor);
    // Stage 0 and unlisted values keep this suffix: 1, 5, release 0, build 3 gives "1.05d3".
    const char* suffix = "d";
    switch (version.release) {
    case 1: suffix = "a"; break;
    case 2: suffix = "b"; break;
    case 3: suffix = "rc"; break;
    default: break;
    }
    return std::snprintf(version.text, sizeof version.text, "%d.%02d%s%d", version.major, version.minor, suffix,
                         version.build);
}

int _zxapiMakeVersionStringFirmware(ZxVersion& version)
{
    return std::snprintf(version.text, sizeof version.text, "%d.%d.%d", version.major, version.minor,
                         version.release);
}
