// Where a kernel listens, and the trust rules both ends apply to it. The
// socket lies in a folder that only its user may enter, and each end checks
// that the other runs as the same user: otherwise another local user could
// stand in for either end.
#pragma once

#include <string>

namespace kv30::wire {

// $KV30_SIM_SOCKET, else kernel.sock in $XDG_RUNTIME_DIR/kv30-sim, else in
// /tmp/kv30-sim-<uid>.
constexpr const char* kSocketEnv = "KV30_SIM_SOCKET";
std::string socketDirectory();
std::string socketPath();

// The folder a socket path lies in.
std::string socketDirectoryOf(const std::string& socketPath);

// Why the folder of a socket cannot be trusted, or empty when it can: it must
// be a folder itself (not a link to one), the user's own, closed to group and
// others.
[[nodiscard]] std::string socketDirectoryProblem(const std::string& socketPath);

// Creates the socket's folder 0700 if it is missing, then applies
// socketDirectoryProblem. Returns an error text, empty on success.
[[nodiscard]] std::string prepareSocketDirectory(const std::string& socketPath);

// Whether the process at the other end of a connected socket runs as this user.
[[nodiscard]] bool peerIsThisUser(int fd);

}  // namespace kv30::wire
