// Keeps what the program writes on standard output and standard error
// while the window is up: descriptors 1 and 2 go into pipes, a thread of
// its own collects the lines, the last few are shown, and on stop every
// kept line goes to the real descriptor it was meant for (or, passed on,
// each line goes there as it comes).
#pragma once

#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace carbon {

// Lines of the program's output that say something went wrong: the fronts
// set them apart.
bool reportsFailure(const std::string& line);

class LogCapture {
 public:
  enum class Lines {
    KeptUntilStop,  // nothing reaches the real descriptors while a picture is drawn there
    PassedOn,       // written to them at once as well
  };
  // onLine runs on the capture thread after each new line.
  explicit LogCapture(std::function<void()> onLine, Lines lines = Lines::KeptUntilStop);
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  bool start();
  // Puts descriptors 1 and 2 back and writes the kept lines to them.
  void stop();
  // Async-signal-safe: puts descriptors 1 and 2 back, nothing else.
  void restoreDescriptors() const;
  // For a crash handler: writes the kept lines, and what is still in the
  // pipes, with write(); what a crash report needs most is what the
  // program printed just before.
  void writeKeptOnCrash();

  std::deque<std::string> recent() const;
  // The recent lines taken after the first `seen`; seen becomes the count
  // of lines taken so far.
  std::vector<std::string> linesSince(std::size_t& seen) const;

  // Beyond this the oldest kept lines go (counted in a note at the end).
  static constexpr std::size_t kKeptBytes = 4 << 20;
  static constexpr std::size_t kRecentLines = 200;
  // Longer runs without a newline are cut into lines of this size.
  static constexpr std::size_t kLongestLine = 4096;

 private:
  struct Stream {
    int target = -1;   // 1 or 2
    int saved = -1;    // the real descriptor, duplicated
    int read = -1;
    int write = -1;
    std::string partial;
    std::deque<std::string> kept;
    std::size_t keptBytes = 0;
    std::size_t dropped = 0;
  };
  void run();
  bool take(Stream& s, const char* bytes, std::size_t n);
  void finish(Stream& s);

  std::function<void()> onLine_;
  Lines lines_;
  std::size_t taken_ = 0;
  Stream streams_[2];
  int stopPipe_[2] = {-1, -1};
  mutable std::mutex lock_;
  std::deque<std::string> recent_;
  std::thread thread_;
  bool running_ = false;
};

}  // namespace carbon
