// Standard output caught while the object lives: file descriptor 1 goes to a
// private file, so that printf, std::cout and write(1) are all caught.
#pragma once

#include <string>

namespace kv30test {

class StdoutCapture {
 public:
  StdoutCapture();
  ~StdoutCapture();  // gives standard output back if text() was not called
  StdoutCapture(const StdoutCapture&) = delete;
  StdoutCapture& operator=(const StdoutCapture&) = delete;

  // Gives standard output back and returns what was written meanwhile.
  std::string text();

 private:
  void restore();

  int saved_ = -1;
  int file_ = -1;
  std::string text_;
};

}  // namespace kv30test
