// A simulated kernel of the test's own: kv30-simd on a socket in a fresh
// private directory, driven through its control messages. Every wait here
// is bounded, so a broken daemon or run loop fails instead of hanging.
#pragma once

#include <CoreFoundation/CoreFoundation.h>

#include <functional>
#include <string>
#include <vector>

#include <sys/types.h>

namespace iokittest {

struct ControlAnswer {
  int exitCode = -1;  // -1: the daemon did not answer
  std::string out;
  std::string err;
};

class SimKernel {
 public:
  // Makes the directory and points KV30_SIM_SOCKET at it; starts nothing.
  SimKernel();
  ~SimKernel();

  bool start();       // kv30-simd, once it answers
  void kill();        // SIGKILL: the daemon dies without a word
  bool stop();        // SIGTERM and wait
  bool running() const { return pid_ > 0; }

  ControlAnswer control(const std::vector<std::string>& words);
  // The same in two halves, for timing what a command sets off: connect()
  // says hello; send() returns once the command is on its way.
  int connectControl();
  bool sendControl(int fd, const std::vector<std::string>& words);
  ControlAnswer finishControl(int fd);  // reads the answer, closes fd
  // A device's id, or 0 on failure.
  unsigned plug(const std::vector<std::string>& options = {});
  bool unplug(unsigned id);
  bool notify(unsigned id, unsigned code);

  const std::string& socketPath() const { return socket_; }

 private:
  std::string dir_;
  std::string socket_;
  pid_t pid_ = -1;
};

// Runs the current thread's run loop until done() holds or the time is up.
bool runLoopUntil(const std::function<bool()>& done, double seconds = 5.0);

// Drains an iterator, returning the names it held (each to be released).
std::vector<unsigned> drain(unsigned iterator);

}  // namespace iokittest
