// A kernel daemon's event loop: the listening Unix socket, its connections,
// the descriptors a device kind watches and the kernel's timers (the kind's
// among them), all on one thread waiting in epoll. It wakes only for traffic,
// for a timer, or to stop.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "kernel/Kernel.h"

namespace kv30::kernel {

class Server {
 public:
  explicit Server(KernelConfig config);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Prepares the directory and listens at path; returns an error text.
  [[nodiscard]] std::string listen(const std::string& path);
  // Serves on a listening socket passed by the service manager, whose folder
  // must pass the same trust rules; the socket file stays the manager's.
  [[nodiscard]] std::string adopt(int listeningFd);
  // Serves until stopped (the stop command or requestStop); removes the socket.
  void run();
  // Safe from other threads and from signal handlers.
  void requestStop();

  // A device kind's own descriptor (libusb's, say), served on the server's
  // thread: `ready` gets the epoll events that came. False, with a line on
  // stderr, when epoll refuses it. A callback may watch and unwatch
  // descriptors, its own included.
  using Ready = std::function<void(uint32_t events)>;
  [[nodiscard]] bool watch(int fd, uint32_t events, Ready ready);
  void unwatch(int fd);

  Kernel& kernel() { return kernel_; }
  // The kernel's clock: milliseconds since the server was made.
  int64_t now() const;

 private:
  struct Client {
    int fd;
    std::vector<uint8_t> pending;  // taken from the kernel, not yet written (still counted there)
    size_t sent = 0;               // of pending
    bool wantWrite = false;
  };
  // A connection refused for want of slots, kept until its hello can be
  // answered with the reason (or its deadline passes).
  struct Refused {
    int fd;
    int64_t until;
  };
  [[nodiscard]] std::string startLoop();
  void accept();
  void refuse(int fd);
  void answerRefused(int fd);
  void closeRefused(int fd);
  void listenFor(uint32_t events);  // 0 while out of descriptors
  void readFrom(uint32_t id);
  void flush(uint32_t id);
  void flushDirty();
  void drop(uint32_t id);
  // epoll_ctl, with a line on stderr naming what failed.
  [[nodiscard]] bool control(int op, int fd, uint32_t events, uint64_t tag);

  Kernel kernel_;
  std::string path_;
  int listenFd_ = -1;
  int epollFd_ = -1;
  int wakeFd_ = -1;
  std::atomic<bool> stop_{false};
  std::map<uint32_t, Client> clients_;
  std::map<int, Ready> watched_;
  std::map<int, Refused> refused_;
  std::optional<int64_t> acceptPausedUntil_;
  int64_t epoch_;
};

}  // namespace kv30::kernel
