/*
 * Points a descriptor at an unlinked temporary file and reads that file back on the first restore,
 * whether text() or the destructor asks for it. A saved_ of -1 means nothing is redirected, so
 * later restores return at once and text() keeps giving the same string.
 */
#include "support/OutputCapture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>

#include <unistd.h>

namespace kv30test {

OutputCapture::OutputCapture(int fd) : fd_(fd) {
  std::fflush(nullptr);
  std::cout.flush();
  std::cerr.flush();
  char name[] = "/tmp/kv30-output-XXXXXX";
  file_ = ::mkstemp(name);
  if (file_ < 0) {
    ADD_FAILURE() << "cannot make a file for the captured output";
    return;
  }
  ::unlink(name);
  saved_ = ::dup(fd_);
  ::dup2(file_, fd_);
}

OutputCapture::~OutputCapture() { restore(); }

std::string OutputCapture::text() {
  restore();
  return text_;
}

void OutputCapture::restore() {
  if (saved_ < 0) return;
  std::fflush(nullptr);
  std::cout.flush();
  std::cerr.flush();
  ::dup2(saved_, fd_);
  ::close(saved_);
  saved_ = -1;
  char buf[4096];
  ssize_t n;
  // pread takes its own offset, so the file position the writes left at the end does not matter.
  for (off_t at = 0; (n = ::pread(file_, buf, sizeof buf, at)) > 0; at += n) text_.append(buf, static_cast<size_t>(n));
  ::close(file_);
  file_ = -1;
}

}  // namespace kv30test
