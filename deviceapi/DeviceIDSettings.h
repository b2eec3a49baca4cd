// Build-time settings of device identification: the vendor IDs and the three
// lists of vendor/product pairs whose streaming interfaces the scan knows.
#pragma once

#include <cstdint>

namespace zxapi_settings {

struct IDPair {
    uint16_t vendor;
    uint16_t product;
};

constexpr uint16_t kDriverMakerVendorID = 0x1F3C;
constexpr uint16_t kDeviceMakerVendorID = 0x2E6A;  // MERILO
constexpr uint16_t kVendorB = 0x3A51;
constexpr uint16_t kVendorC = 0x4B27;
constexpr uint16_t kVendorD = 0x5C93;
constexpr uint16_t kVendorE = 0x6D18;

// Capture streams only from interface number 1.
constexpr IDPair kBulkDevices[20] = {
    {kDriverMakerVendorID, 0x0101}, {kDriverMakerVendorID, 0x0102}, {kDriverMakerVendorID, 0x0103},
    {kDriverMakerVendorID, 0x0104}, {kDriverMakerVendorID, 0x0105}, {kDriverMakerVendorID, 0x0106},
    {kDriverMakerVendorID, 0x0107}, {kDriverMakerVendorID, 0x0108}, {kDriverMakerVendorID, 0x0109},
    {kDriverMakerVendorID, 0x010A},
    {kVendorB, 0x1001},
    {kVendorC, 0x2001}, {kVendorC, 0x2002}, {kVendorC, 0x2003},
    {kVendorC, 0x2004}, {kVendorC, 0x2005}, {kVendorC, 0x2006},
    {kVendorD, 0x3001}, {kVendorD, 0x3002},
    {kVendorE, 0x4001},
};

// Playback on interface 0, capture on interface 1, alternate setting 1.
constexpr IDPair kFixedInterfaceDevices[17] = {
    {kDeviceMakerVendorID, 0x0301}, {kDeviceMakerVendorID, 0x0302}, {kDeviceMakerVendorID, 0x0303},
    {kDeviceMakerVendorID, 0x0304}, {kDeviceMakerVendorID, 0x0305}, {kDeviceMakerVendorID, 0x0306},
    {kDriverMakerVendorID, 0x0201},
    {kVendorB, 0x1101}, {kVendorB, 0x1102}, {kVendorB, 0x1103},
    {kVendorC, 0x2101}, {kVendorC, 0x2102}, {kVendorC, 0x2103},
    {kVendorD, 0x3101}, {kVendorD, 0x3102},
    {kVendorE, 0x4101}, {kVendorE, 0x4102},
};

// Playback on interface 1, capture on interface 2, alternate setting 2.
constexpr IDPair kSecondInterfaceDriverMakerDevice = {kDriverMakerVendorID, 0x0301};
constexpr IDPair kSecondInterfaceDeviceMakerDevice = {kDeviceMakerVendorID, 0x0401};

}  // namespace zxapi_settings
