// Stand-in for the Foundation framework: only the property-list reading
// that start-up does, as small C++ classes named after the platform's.
#pragma once

#include <Foundation/NSDictionary.h>
#include <Foundation/NSObject.h>
#include <Foundation/NSString.h>
