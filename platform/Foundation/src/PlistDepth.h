// How deeply a property list nests its arrays and dictionaries, found before
// the parser sees it: the parser and its free both recurse once per level,
// so a deep enough list would overflow the stack.
#pragma once

#include <cstddef>

namespace ns {

// True when the XML or binary list holds containers nested deeper than
// limit, counting the outermost as one; a binary list whose references form
// a cycle is infinitely deep.
bool nestedDeeperThan(const unsigned char* data, std::size_t length, std::size_t limit);

}  // namespace ns
