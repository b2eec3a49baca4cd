// IOKit stand-in: matching dictionaries in the daemon's terms.
#pragma once

#include <CoreFoundation/CoreFoundation.h>
#include <IOKit/IOReturn.h>

#include <kv30/Wire.h>

namespace iokit {

// The class and the properties (numbers or texts) of a matching dictionary.
IOReturn matchSpecFromDictionary(CFDictionaryRef matching, kv30::wire::MatchSpec& criteria);

}  // namespace iokit
