// Classing USB devices by vendor and product ID, and finding the interface
// and alternate setting that streams a given audio format.
#pragma once

#include <cstdint>

class VIDPID {
public:
    VIDPID(unsigned short vendor, unsigned short product);

    bool isDevice(unsigned short vendor, unsigned short product) const;
    bool isZandrexBulkDevice(bool value) const;

    unsigned short mVendor;
    unsigned short mProduct;
};

constexpr unsigned kAPIMaxConfigurations = 4;
constexpr unsigned kAPIMaxInterfaces = 16;
constexpr unsigned kAPIMaxAlternates = 16;
constexpr unsigned kAPIMaxEndpoints = 4;
constexpr unsigned kAPIMaxRates = 16;

struct APIEndpointInfo {
    uint16_t maxPacketSize;
    uint8_t address;  // bit 7 set: device-to-host
};

struct APIAlternateInfo {
    uint8_t alternateNumber;
    uint8_t numEndpoints;
    uint8_t format0;
    uint8_t format1;
    uint8_t rangeFlag;  // non-zero: rates given as rateLow..rateHigh
    uint8_t numRates;
    uint32_t rateLow;
    uint32_t rateHigh;
    uint32_t rates[kAPIMaxRates];
    APIEndpointInfo endpoints[kAPIMaxEndpoints];
};

struct APIInterfaceInfo {
    uint8_t interfaceNumber;
    uint8_t numAlternates;
    APIAlternateInfo alternates[kAPIMaxAlternates];
};

struct APIConfigurationInfo {
    uint8_t numInterfaces;
    APIInterfaceInfo interfaces[kAPIMaxInterfaces];
};

struct APIDeviceInfo {
    uint16_t vendorID;
    uint16_t productID;
    uint8_t numConfigurations;
    APIConfigurationInfo configurations[kAPIMaxConfigurations];
};

struct APIDeviceMatch {
    bool found;
    uint16_t configuration;
    uint16_t interface;
    uint16_t alternate;
    uint32_t rate;
    uint8_t format0;
    uint8_t format1;
};

// Counts in info beyond the array sizes are clamped to them.
APIDeviceMatch scanAPIDeviceInfo(const APIDeviceInfo& info, unsigned int configIndex, unsigned int rate,
                                 unsigned char format0, unsigned char format1, bool discreteOnly,
                                 bool toDevice);
