// A kv30-simd of the bench's own on a socket in a fresh folder, killed and
// its folder removed when the bench is done with it.
#pragma once

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <kv30/Client.h>

class SimDaemon {
 public:
  SimDaemon() = default;
  SimDaemon(const SimDaemon&) = delete;
  SimDaemon& operator=(const SimDaemon&) = delete;
  ~SimDaemon() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (!folder_.empty()) std::filesystem::remove_all(folder_);
  }

  // maxFiles: the daemon's descriptor limit, 0 for the one it inherits.
  bool start(rlim_t maxFiles = 0) {
    char tmpl[] = "/tmp/kv30-sim-bench-XXXXXX";
    if (!::mkdtemp(tmpl)) return false;
    folder_ = tmpl;
    socket_ = folder_ + "/k.sock";
    pid_ = ::fork();
    if (pid_ == 0) {
      rlimit limit{maxFiles, maxFiles};
      if (maxFiles != 0) ::setrlimit(RLIMIT_NOFILE, &limit);
      ::execl(KV30_SIMD_PATH, KV30_SIMD_PATH, "--socket", socket_.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    return pid_ > 0;
  }

  // Tries for 5 s while the daemon comes up.
  bool connect(kv30::wire::Client& client) const {
    for (int i = 0; i < 500 && !client.connect(socket_, 100).empty(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return client.connected();
  }

  // After a stop was asked for: waits up to 5 s for the daemon to end.
  void awaitExit() {
    for (int i = 0; i < 500 && pid_ > 0; ++i) {
      if (::waitpid(pid_, nullptr, WNOHANG) == pid_)
        pid_ = -1;
      else
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

  pid_t pid() const { return pid_; }
  const std::string& socket() const { return socket_; }

 private:
  std::string folder_;
  std::string socket_;
  pid_t pid_ = -1;
};
