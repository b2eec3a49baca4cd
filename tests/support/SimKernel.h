// A simulated kernel of the test's own: kv30-simd on a socket in a fresh
// private directory (KV30_SIM_SOCKET points at it while the object lives),
// driven through the simulator's own client. Every wait here is bounded, so
// a broken daemon fails the test instead of hanging it.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace kv30test {

struct SimAnswer {
  int exitCode = -1;  // -1: the daemon did not answer
  std::string out;
  std::string err;
};

class SimKernel;

// A fault set on one device for as long as the object lives (or until the
// test stops or kills the daemon).
class [[nodiscard]] Fault {
 public:
  Fault(const SimKernel& sim, unsigned device, const std::vector<std::string>& words);
  ~Fault();
  Fault(const Fault&) = delete;
  Fault& operator=(const Fault&) = delete;

 private:
  const SimKernel& sim_;
  unsigned device_;
};

class SimKernel {
 public:
  enum class Start { Now, Later };
  // Now: the daemon is started and a failure to start fails the test.
  explicit SimKernel(Start when = Start::Now);
  // Stops the daemon, removes the directory and gives KV30_SIM_SOCKET back
  // the value it had before.
  ~SimKernel();
  SimKernel(const SimKernel&) = delete;
  SimKernel& operator=(const SimKernel&) = delete;

  bool start();  // returns once the daemon answers
  bool stop();   // the stop command, then the daemon's exit
  void kill();   // SIGKILL: the daemon dies without a word
  bool running() const { return pid_ > 0; }

  SimAnswer control(const std::vector<std::string>& words) const;
  // Fails the test unless the command exits 0; returns its output.
  std::string must(const std::vector<std::string>& words) const;
  // A new device's id; 0 (and a failure) when plugging fails.
  unsigned plug(const std::vector<std::string>& options = {}) const;
  bool unplug(unsigned device) const;
  bool notify(unsigned device, unsigned code) const;
  // The device's active firmware image.
  std::string dump(unsigned device) const;
  Fault fault(unsigned device, const std::vector<std::string>& words) const { return Fault(*this, device, words); }

  const std::string& dir() const { return dir_; }
  const std::string& socketPath() const { return socket_; }

 private:
  std::string dir_;
  std::string socket_;
  std::optional<std::string> savedSocketEnv_;
  pid_t pid_ = -1;
};

}  // namespace kv30test
