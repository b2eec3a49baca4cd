// The daemon's event loop: the listening Unix socket, its connections and
// the kernel's timers, all on one thread waiting in epoll. It wakes only for
// traffic, for a pending re-enumeration or delayed answer, or to stop.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "sim/daemon/Kernel.h"

namespace kv30sim {

class Server {
 public:
  explicit Server(KernelConfig config);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Prepares the directory and listens at path; returns an error text.
  std::string listen(const std::string& path);
  // Serves until stopped (the stop command or requestStop); removes the socket.
  void run();
  // Safe from other threads and from signal handlers.
  void requestStop();

  Kernel& kernel() { return kernel_; }

 private:
  struct Client {
    int fd;
    std::vector<uint8_t> pending;  // taken from the kernel, not yet written (still counted there)
    bool wantWrite = false;
  };
  int64_t now() const;
  void accept();
  void listenFor(uint32_t events);  // 0 while out of descriptors
  void readFrom(uint32_t id);
  void flush(uint32_t id);
  void drop(uint32_t id);

  Kernel kernel_;
  std::string path_;
  int listenFd_ = -1;
  int epollFd_ = -1;
  int wakeFd_ = -1;
  std::atomic<bool> stop_{false};
  std::map<uint32_t, Client> clients_;
  std::optional<int64_t> acceptPausedUntil_;
  int64_t epoch_;
};

}  // namespace kv30sim
