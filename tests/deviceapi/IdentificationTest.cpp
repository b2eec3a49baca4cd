/*
 * Checks how a device description is matched to a stream request, and what the identification
 * lists hold, using data built in memory with no device or simulated kernel. Short tables of
 * interfaces, alternates and endpoints go through makeDevice, which lays them out as an
 * APIDeviceInfo. scanAPIDeviceInfo then searches one configuration of it for a rate, a format and
 * a direction, and the tests compare the position it reports. The remaining tests cover the vendor
 * and product comparison and the make-up of the constant device lists.
 */
#include "deviceapi/DeviceIDSettings.h"
#include "deviceapi/DeviceIdentification.h"

#include <gtest/gtest.h>

#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <vector>

using namespace zxapi_settings;

namespace {

struct Ep {
    uint16_t size;
    uint8_t address;
};

// The defaults describe an alternate that fits the 48000, 1, 16 request of the tests, so a table
// row spells out only what it varies. For example {1, {{64, OUT}}} is alternate number 1 with one
// 64-byte OUT endpoint and the single rate 48000.
struct Alt {
    uint8_t number;
    std::vector<Ep> endpoints;
    std::vector<uint32_t> rates = {48000};
    uint8_t rangeFlag = 0;
    uint32_t low = 0, high = 0;
    uint8_t format0 = 1, format1 = 16;
    int rateCount = -1;  // -1: the number of rates given
};

struct Intf {
    uint8_t number;
    std::vector<Alt> alts;
};

// Positions in the vectors become array indexes, while the interface and alternate numbers are
// copied as plain data, so the two can differ. The copies are not bounded here: a table must fit
// the fixed arrays of the description.
std::unique_ptr<APIDeviceInfo> makeDevice(uint16_t vendor, uint16_t product, const std::vector<Intf>& intfs)
{
    auto info = std::make_unique<APIDeviceInfo>();
    *info = APIDeviceInfo{};
    info->vendorID = vendor;
    info->productID = product;
    info->numConfigurations = 1;
    APIConfigurationInfo& c = info->configurations[0];
    c.numInterfaces = static_cast<uint8_t>(intfs.size());
    for (size_t i = 0; i < intfs.size(); ++i) {
        APIInterfaceInfo& in = c.interfaces[i];
        in.interfaceNumber = intfs[i].number;
        in.numAlternates = static_cast<uint8_t>(intfs[i].alts.size());
        for (size_t a = 0; a < intfs[i].alts.size(); ++a) {
            const Alt& src = intfs[i].alts[a];
            APIAlternateInfo& alt = in.alternates[a];
            alt.alternateNumber = src.number;
            alt.format0 = src.format0;
            alt.format1 = src.format1;
            alt.rangeFlag = src.rangeFlag;
            alt.rateLow = src.low;
            alt.rateHigh = src.high;
            // The claimed count may be smaller than the list. The rates are still all copied
            // below, which leaves a real value in a slot that the scan must not look at.
            alt.numRates = static_cast<uint8_t>(src.rateCount >= 0 ? src.rateCount : int(src.rates.size()));
            for (size_t r = 0; r < src.rates.size(); ++r)
                alt.rates[r] = src.rates[r];
            alt.numEndpoints = static_cast<uint8_t>(src.endpoints.size());
            for (size_t e = 0; e < src.endpoints.size(); ++e)
                alt.endpoints[e] = {src.endpoints[e].size, src.endpoints[e].address};
        }
    }
    return info;
}

// Bit 7 of a USB endpoint address gives the direction, set for data going to the host. Both
// constants are endpoint 1.
constexpr uint8_t IN = 0x81, OUT = 0x01;
const IDPair kOther = {0x7777, 0x0001};
const IDPair kBulk = kBulkDevices[3];
const IDPair kFixed = kFixedInterfaceDevices[0];

// The expected interface and alternate are positions in the arrays, not the numbers in the
// description. In "fixed playback, any endpoint" the match is at position 2, although that
// alternate carries the number 1.
struct ScanCase {
    const char* name;
    IDPair id;
    std::vector<Intf> intfs;
    uint32_t rate;
    bool discreteOnly;
    bool toDevice;
    bool found;
    uint16_t interface = 0, alternate = 0;
};

}  // namespace

TEST(DeviceApiIdentification, ScanRules)
{
    // A range with both ends included: 44100 and 48000 match, 32000 and 48001 do not. It lists no
    // discrete rate, so a scan limited to discrete rates finds nothing.
    const Alt range48 = {1, {{64, OUT}}, {}, 1, 44100, 48000};
    // Three rates are stored but the count says 2, so 48000 in the third slot must not be found.
    const Alt discrete3 = {1, {{64, OUT}}, {44100, 88200, 48000}, 0, 0, 0, 1, 16, 2};
    // Neighbouring rows differ in as little as possible, so a failure points at one rule. Generic
    // endpoints, for instance, fail at size 3 and pass at size 4, and then fail again when only
    // the direction is turned round. In the last row the 2-byte endpoint is too small, so the
    // answer is alternate 1 of interface 0, ahead of the equally good interface 1.
    const std::vector<ScanCase> cases = {
        {"range top end, discrete allowed", kOther, {{0, {range48}}}, 48000, false, true, true},
        {"range top end, discrete only", kOther, {{0, {range48}}}, 48000, true, true, false},
        {"range low end", kOther, {{0, {range48}}}, 44100, false, true, true},
        {"below range", kOther, {{0, {range48}}}, 32000, false, true, false},
        {"above range", kOther, {{0, {range48}}}, 48001, false, true, false},
        {"discrete hit, discrete only", kOther, {{0, {{1, {{64, OUT}}, {44100, 48000}}}}}, 48000, true, true, true},
        {"discrete hit", kOther, {{0, {{1, {{64, OUT}}, {44100, 48000}}}}}, 48000, false, true, true},
        {"rate beyond the count", kOther, {{0, {discrete3}}}, 48000, false, true, false},
        {"format differs", kOther, {{0, {{1, {{64, OUT}}, {48000}, 0, 0, 0, 1, 24}}}}, 48000, false, true, false},
        {"generic size 3", kOther, {{0, {{1, {{3, OUT}}}}}}, 48000, false, true, false},
        {"generic size 4 out, playback", kOther, {{0, {{1, {{4, OUT}}}}}}, 48000, false, true, true},
        {"generic size 4 out, capture", kOther, {{0, {{1, {{4, OUT}}}}}}, 48000, false, false, false},
        {"generic size 4 in, capture", kOther, {{0, {{1, {{4, IN}}}}}}, 48000, false, false, true},
        {"generic second endpoint", kOther, {{0, {{1, {{64, IN}, {8, OUT}}}}}}, 48000, false, true, true},
        {"no endpoints", kOther, {{0, {{1, {}}}}}, 48000, false, true, false},
        {"bulk capture on interface 0", kBulk, {{0, {{1, {{512, IN}}}}}}, 48000, false, false, false},
        {"bulk capture on interface 2", kBulk, {{2, {{1, {{512, IN}}}}}}, 48000, false, false, false},
        {"bulk capture on interface 1", kBulk, {{1, {{1, {{512, IN}}}}}}, 48000, false, false, true},
        {"bulk capture on interface 1, size 3", kBulk, {{1, {{1, {{3, IN}}}}}}, 48000, false, false, false},
        {"bulk playback on interface 2", kBulk, {{2, {{1, {{512, OUT}}}}}}, 48000, false, true, true},
        {"fixed playback, any endpoint",
         kFixed,
         {{0, {{0, {{512, OUT}}}, {1, {}}, {1, {{1, IN}}}}}},
         48000, false, true, true, 0, 2},
        {"fixed playback on interface 1", kFixed, {{1, {{1, {{64, OUT}}}}}}, 48000, false, true, false},
        {"fixed capture on interface 1", kFixed, {{0, {{1, {{64, IN}}}}}, {1, {{1, {{0, OUT}}}}}}, 48000, false, false,
         true, 1, 0},
        {"fixed ignores the generic rule", kFixed, {{2, {{2, {{512, OUT}}}}}}, 48000, false, true, false},
        {"second (driver maker) playback", kSecondInterfaceDriverMakerDevice, {{1, {{1, {{64, OUT}}}, {2, {{1, IN}}}}}},
         48000, false, true, true, 0, 1},
        {"second (device maker) capture", kSecondInterfaceDeviceMakerDevice,
         {{1, {{2, {{64, IN}}}}}, {2, {{2, {{64, OUT}}}}}}, 48000, false, false, true, 1, 0},
        {"second, wrong alternate number", kSecondInterfaceDeviceMakerDevice, {{1, {{1, {{64, OUT}}}}}}, 48000,
         false, true, false},
        {"first match wins", kOther, {{0, {{1, {{2, OUT}}}, {1, {{8, OUT}}}}}, {1, {{1, {{8, OUT}}}}}}, 48000, false,
         true, true, 0, 1},
    };
    for (const ScanCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto info = makeDevice(c.id.vendor, c.id.product, c.intfs);
        APIDeviceMatch m = scanAPIDeviceInfo(*info, 0, c.rate, 1, 16, c.discreteOnly, c.toDevice);
        EXPECT_EQ(m.found, c.found);
        // Rate and format are handed back whether or not the scan succeeds, so they are checked
        // for misses too.
        EXPECT_EQ(m.rate, c.rate);
        EXPECT_EQ(m.format0, 1);
        EXPECT_EQ(m.format1, 16);
        // The position means something only for a match. After a miss it can hold the last place
        // visited, as OversizedCountsAreClamped shows.
        if (c.found) {
            EXPECT_EQ(m.configuration, 0);
            EXPECT_EQ(m.interface, c.interface);
            EXPECT_EQ(m.alternate, c.alternate);
        }
    }
}

TEST(DeviceApiIdentification, ConfigurationIndexOutOfRange)
{
    auto info = makeDevice(kOther.vendor, kOther.product, {{0, {{1, {{64, OUT}}}}}});
    // With a count of 2, index 1 is the last valid one and index 2 the first beyond it. The copy
    // gives index 1 something to find.
    info->numConfigurations = 2;
    info->configurations[1] = info->configurations[0];
    EXPECT_TRUE(scanAPIDeviceInfo(*info, 1, 48000, 1, 16, false, true).found);
    APIDeviceMatch m = scanAPIDeviceInfo(*info, 2, 48000, 1, 16, false, true);
    EXPECT_FALSE(m.found);
    EXPECT_EQ(m.configuration, 0);  // not set
    EXPECT_EQ(m.rate, 48000u);
}

// Counts that claim more than the arrays hold must not read past them.
TEST(DeviceApiIdentification, OversizedCountsAreClamped)
{
    auto info = makeDevice(kOther.vendor, kOther.product, {});
    info->numConfigurations = 255;
    // The loops run over the arrays themselves, not the counts, so each slot is reached. The
    // formats match, which lets the scan go on to the rates and endpoints, where the inflated
    // counts matter.
    for (APIConfigurationInfo& c : info->configurations) {
        c.numInterfaces = 255;
        for (APIInterfaceInfo& in : c.interfaces) {
            in.numAlternates = 255;
            for (APIAlternateInfo& a : in.alternates) {
                a.format0 = 1;
                a.format1 = 16;
                a.numRates = 255;
                a.numEndpoints = 255;
            }
        }
    }
    // This index is below the claimed 255 configurations but one past the array, so the claimed
    // count alone must not admit it.
    EXPECT_FALSE(scanAPIDeviceInfo(*info, kAPIMaxConfigurations, 48000, 1, 16, false, true).found);
    APIDeviceMatch m = scanAPIDeviceInfo(*info, kAPIMaxConfigurations - 1, 48000, 1, 16, false, true);
    EXPECT_FALSE(m.found);
    // No rate fits, so the scan visits everything. Ending on the last interface and alternate
    // shows that it went to the end of both arrays and no further.
    EXPECT_EQ(m.interface, kAPIMaxInterfaces - 1);
    EXPECT_EQ(m.alternate, kAPIMaxAlternates - 1);

    // The last rate and endpoint slot within the arrays still count.
    APIAlternateInfo& last = info->configurations[0].interfaces[kAPIMaxInterfaces - 1].alternates[kAPIMaxAlternates - 1];
    // This alternate is now the only one in configuration 0 with a fitting rate and endpoint, both
    // in their last slots. A limit that is one too low would miss it.
    last.rates[kAPIMaxRates - 1] = 48000;
    last.endpoints[kAPIMaxEndpoints - 1] = {64, OUT};
    m = scanAPIDeviceInfo(*info, 0, 48000, 1, 16, false, true);
    EXPECT_TRUE(m.found);
    EXPECT_EQ(m.interface, kAPIMaxInterfaces - 1);
    EXPECT_EQ(m.alternate, kAPIMaxAlternates - 1);
}

TEST(DeviceApiIdentification, VidPid)
{
    VIDPID id(0x1234, 0x5678);
    EXPECT_TRUE(id.isDevice(0x1234, 0x5678));
    // Each half is changed alone, so a comparison that ignores the vendor or the product fails
    // here.
    EXPECT_FALSE(id.isDevice(0x1234, 0x5679));
    EXPECT_FALSE(id.isDevice(0x1235, 0x5678));
    EXPECT_FALSE(id.isZandrexBulkDevice(true));

    for (const IDPair& p : kBulkDevices) {
        EXPECT_TRUE(VIDPID(p.vendor, p.product).isZandrexBulkDevice(true));
        EXPECT_FALSE(VIDPID(p.vendor, p.product).isZandrexBulkDevice(false));
        // Adding 0x100 leaves the low byte of the product as it was, which catches a comparison of
        // that byte alone. A new list entry must not lie 0x100 above another of the same vendor,
        // or this line fails.
        EXPECT_FALSE(VIDPID(p.vendor, static_cast<uint16_t>(p.product + 0x100)).isZandrexBulkDevice(true));
    }
}

// The lists' sizes and vendor mix are part of what identification promises.
TEST(DeviceApiIdentification, ListComposition)
{
    std::map<uint16_t, int> bulk, fixed;
    for (const IDPair& p : kBulkDevices)
        ++bulk[p.vendor];
    for (const IDPair& p : kFixedInterfaceDevices)
        ++fixed[p.vendor];
    EXPECT_EQ(std::size(kBulkDevices), 20u);
    // The size is read before the lookup by vendor, because operator[] on a map adds a missing key
    // and would change the size.
    EXPECT_EQ(bulk.size(), 5u);
    EXPECT_EQ(bulk[kDriverMakerVendorID], 10);
    std::multiset<int> others;
    for (auto& [v, n] : bulk)
        if (v != kDriverMakerVendorID)
            others.insert(n);
    // The other four vendors are compared by their counts alone, in no particular order: 1 + 1 + 2
    // + 6 and the 10 above make the 20 entries.
    EXPECT_EQ(others, (std::multiset<int>{1, 1, 2, 6}));

    EXPECT_EQ(std::size(kFixedInterfaceDevices), 17u);
    EXPECT_EQ(fixed.size(), 6u);
    EXPECT_EQ(fixed[kDeviceMakerVendorID], 6);
    EXPECT_EQ(fixed[kDriverMakerVendorID], 1);
    EXPECT_EQ(kSecondInterfaceDriverMakerDevice.vendor, kDriverMakerVendorID);
    EXPECT_EQ(kSecondInterfaceDeviceMakerDevice.vendor, kDeviceMakerVendorID);
}
