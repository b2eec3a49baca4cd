// Standard output or standard error caught while the object lives: the file
// descriptor goes to a private file, so that printf, std::cout and write(1)
// are all caught. GoogleTest reports failures on standard output too, so keep
// a capture of it around the call it is for.
#pragma once

#include <string>

#include <unistd.h>

namespace kv30test {

class OutputCapture {
 public:
  explicit OutputCapture(int fd = STDOUT_FILENO);
  ~OutputCapture();  // gives the descriptor back if text() was not called
  OutputCapture(const OutputCapture&) = delete;
  OutputCapture& operator=(const OutputCapture&) = delete;

  // Gives the descriptor back and returns what was written meanwhile.
  std::string text();

 private:
  void restore();

  int fd_;
  int saved_ = -1;
  int file_ = -1;
  std::string text_;
};

}  // namespace kv30test
