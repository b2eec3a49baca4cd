// Writing a file the tools were asked to make (an image dump, a firmware
// resource), so that a link or a file another user planted at the path is
// never written through: the bytes go to a new file in the same folder,
// which then takes the path's place.
#pragma once

#include <cstddef>
#include <string>

namespace kv30sim {

// Returns an error text naming the path, empty on success. An existing path
// that is not a regular file or a link, or that belongs to another user, is
// refused and left as it is.
[[nodiscard]] std::string writeOutputFile(const std::string& path, const void* data, size_t size);

}  // namespace kv30sim
