// What the parser would build from a property list, found before it sees
// the list: the parser and its free both recurse once per level, so a deep
// enough list would overflow the stack, and it copies a binary list's object
// each time it is referred to, so a small list of shared objects would take
// all memory.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ns {

enum class PlistShape {
  Fine,
  TooDeep,   // containers nested deeper than the limit; a binary cycle is infinitely deep
  TooLarge,  // a binary list that expands to more objects than the limit
};

// Depth counts the outermost container as one; objects count every
// reference each time it is reached, the top object included.
PlistShape plistShape(const unsigned char* data, std::size_t length, std::size_t maxDepth, uint64_t maxObjects);

}  // namespace ns
