// The directory that holds the daemon's socket: only its user may enter it.
#pragma once

#include <string>

namespace kv30sim {

// Creates the socket's directory 0700 if it is missing; refuses one that is
// not a directory, belongs to another user or lets others in. Returns an
// error text, empty on success.
std::string prepareSocketDirectory(const std::string& socketPath);

}  // namespace kv30sim
