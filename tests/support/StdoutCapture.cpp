/*
 * Points descriptor 1 at an unlinked temporary file; the first restore puts the saved duplicate
 * back and collects the file into text_. After that saved_ is -1 and a further restore does
 * nothing.
 */
#include "StdoutCapture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>

#include <unistd.h>

namespace kv30test {

StdoutCapture::StdoutCapture() {
  std::fflush(stdout);
  std::cout.flush();
  char name[] = "/tmp/kv30-stdout-XXXXXX";
  file_ = ::mkstemp(name);
  if (file_ < 0) {
    ADD_FAILURE() << "cannot make a file for standard output";
    return;
  }
  ::unlink(name);
  saved_ = ::dup(1);
  ::dup2(file_, 1);
}

StdoutCapture::~StdoutCapture() { restore(); }

std::string StdoutCapture::text() {
  restore();
  return text_;
}

void StdoutCapture::restore() {
  if (saved_ < 0) return;
  // Text still buffered has to reach the file before descriptor 1 is switched back, or it would
  // land on the real standard output.
  std::fflush(stdout);
  std::cout.flush();
  ::dup2(saved_, 1);
  ::close(saved_);
  saved_ = -1;
  char buf[4096];
  ssize_t n;
  for (off_t at = 0; (n = ::pread(file_, buf, sizeof buf, at)) > 0; at += n) text_.append(buf, static_cast<size_t>(n));
  ::close(file_);
  file_ = -1;
}

}  // namespace kv30test
