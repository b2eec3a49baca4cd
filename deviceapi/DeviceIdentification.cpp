/*
 * Searches one configuration of a device description for the first alternate setting that streams
 * a given format and rate in a given direction. The vendor/product pair first selects a rule: two
 * rules go by fixed interface and alternate numbers, the third judges the endpoint itself. The
 * scan then walks interfaces, alternates and endpoints in array order, filtering on format and
 * rate before it applies the rule. It keeps no state between calls.
 */
#include "deviceapi/DeviceIdentification.h"

#include "deviceapi/DeviceIDSettings.h"

#include <algorithm>
#include <iterator>

using namespace zxapi_settings;

VIDPID::VIDPID(unsigned short vendor, unsigned short product) : mVendor(vendor), mProduct(product) {}

bool VIDPID::isDevice(unsigned short vendor, unsigned short product) const
{
    return mVendor == vendor && mProduct == product;
}

namespace {

bool inList(const VIDPID& id, const IDPair* list, unsigned size)
{
    return std::any_of(list, list + size, [&](const IDPair& p) { return id.isDevice(p.vendor, p.product); });
}

// A range satisfies a request only if discreteOnly is off: 44100..96000 accepts 48000, bounds
// included, but is refused when the caller wants listed rates. An empty list fits nothing.
bool rateFits(const APIAlternateInfo& alt, unsigned rate, bool discreteOnly)
{
    if (alt.rangeFlag)
        return !discreteOnly && alt.rateLow <= rate && alt.rateHigh >= rate;
    const unsigned n = std::min<unsigned>(alt.numRates, kAPIMaxRates);
    return std::find(alt.rates, alt.rates + n, rate) != alt.rates + n;
}

enum class Rule { FixedInterface, SecondInterface, Generic };

Rule ruleFor(const VIDPID& id)
{
    if (inList(id, kFixedInterfaceDevices, std::size(kFixedInterfaceDevices)))
        return Rule::FixedInterface;
    if (id.isDevice(kSecondInterfaceDriverMakerDevice.vendor, kSecondInterfaceDriverMakerDevice.product) ||
        id.isDevice(kSecondInterfaceDeviceMakerDevice.vendor, kSecondInterfaceDeviceMakerDevice.product))
        return Rule::SecondInterface;
    return Rule::Generic;
}

// The two numbered rules ignore the endpoint's size and direction, yet the alternate still needs
// at least one endpoint, because the scan calls this from its endpoint loop.
bool endpointMatches(Rule rule, bool bulk, const APIInterfaceInfo& intf, const APIAlternateInfo& alt,
                     const APIEndpointInfo& ep, bool toDevice)
{
    switch (rule) {
    case Rule::FixedInterface:
        return intf.interfaceNumber == (toDevice ? 0 : 1) && alt.alternateNumber == 1;
    case Rule::SecondInterface:
        return intf.interfaceNumber == (toDevice ? 1 : 2) && alt.alternateNumber == 2;
    case Rule::Generic:
        break;
    }
    // For a bulk device, capture endpoints outside interface 1 count as size 0 and so fail the
    // minimum of 4. Address 0x81 has bit 7 set and serves capture; 0x02 serves playback.
    const unsigned size = (bulk && !toDevice && intf.interfaceNumber != 1) ? 0 : ep.maxPacketSize;
    const bool inbound = (ep.address & 0x80) != 0;
    return size >= 4 && inbound != toDevice;
}

}  // namespace

// Membership can only let the argument through: passing false gives false even for a listed
// device, so the scan passes true.
bool VIDPID::isZandrexBulkDevice(bool value) const
{
    return inList(*this, kBulkDevices, std::size(kBulkDevices)) ? value : false;
}

APIDeviceMatch scanAPIDeviceInfo(const APIDeviceInfo& info, unsigned int configIndex, unsigned int rate,
                                 unsigned char format0, unsigned char format1, bool discreteOnly,
                                 bool toDevice)
{
    const VIDPID id(info.vendorID, info.productID);
    APIDeviceMatch match{};
    match.found = false;
    match.rate = rate;
    match.format0 = format0;
    match.format1 = format1;

    if (configIndex >= std::min<unsigned>(info.numConfigurations, kAPIMaxConfigurations))
        return match;
    match.configuration = static_cast<uint16_t>(configIndex);

    const Rule rule = ruleFor(id);
    const bool bulk = id.isZandrexBulkDevice(true);
    const APIConfigurationInfo& config = info.configurations[configIndex];
    const unsigned numInterfaces = std::min<unsigned>(config.numInterfaces, kAPIMaxInterfaces);
    for (unsigned i = 0; i < numInterfaces; ++i) {
        const APIInterfaceInfo& intf = config.interfaces[i];
        // These are array positions, not the descriptor's own numbers: interfaces[0] with
        // interfaceNumber 1 is recorded as 0. A failed scan leaves the last positions visited, so
        // found must be checked first.
        match.interface = static_cast<uint16_t>(i);
        const unsigned numAlternates = std::min<unsigned>(intf.numAlternates, kAPIMaxAlternates);
        for (unsigned a = 0; a < numAlternates; ++a) {
            const APIAlternateInfo& alt = intf.alternates[a];
            match.alternate = static_cast<uint16_t>(a);
            if (alt.format0 != format0 || alt.format1 != format1)
                continue;
            if (!rateFits(alt, rate, discreteOnly))
                continue;
            const unsigned numEndpoints = std::min<unsigned>(alt.numEndpoints, kAPIMaxEndpoints);
            for (unsigned e = 0; e < numEndpoints; ++e) {
                if (endpointMatches(rule, bulk, intf, alt, alt.endpoints[e], toDevice)) {
                    match.found = true;
                    return match;
                }
            }
        }
    }
    return match;
}
