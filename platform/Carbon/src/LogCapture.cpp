// Output capture for the terminal front.
#include "LogCapture.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <ctime>

namespace carbon {
namespace {

void writeAll(int fd, const std::string& text) {
  const char* p = text.data();
  std::size_t left = text.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    p += n;
    left -= static_cast<std::size_t>(n);
  }
}

}  // namespace

bool reportsFailure(const std::string& line) {
  std::string lower(line);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (const char* word : {"fail", "error", "cannot"})
    if (lower.find(word) != std::string::npos) return true;
  return false;
}

LogCapture::LogCapture(std::function<void()> onLine, Lines lines) : onLine_(std::move(onLine)), lines_(lines) {
  streams_[0].target = STDOUT_FILENO;
  streams_[1].target = STDERR_FILENO;
}

LogCapture::~LogCapture() { stop(); }

bool LogCapture::start() {
  if (pipe2(stopPipe_, O_CLOEXEC) != 0) return false;
  std::fflush(stdout);
  std::fflush(stderr);
  for (Stream& s : streams_) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return false;
    s.read = fds[0];
    s.write = fds[1];
    s.saved = fcntl(s.target, F_DUPFD_CLOEXEC, 3);
    dup2(s.write, s.target);
  }
  // Standard output is no longer a terminal; without this its lines would
  // wait in the buffer until exit instead of showing as they come.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  running_ = true;
  thread_ = std::thread([this] { run(); });
  return true;
}

void LogCapture::restoreDescriptors() const {
  for (const Stream& s : streams_)
    if (s.saved >= 0) dup2(s.saved, s.target);
}

void LogCapture::stop() {
  if (!running_) return;
  running_ = false;
  std::fflush(stdout);
  std::fflush(stderr);
  restoreDescriptors();
  for (Stream& s : streams_) close(s.write);
  // Whatever reached the pipes before this point is read to the end;
  // a child that still holds them cannot keep us waiting.
  char stop = 1;
  ssize_t ignored = ::write(stopPipe_[1], &stop, 1);
  (void)ignored;
  thread_.join();
  for (Stream& s : streams_) {
    finish(s);
    std::string all;
    if (s.dropped) all += "(" + std::to_string(s.dropped) + " earlier lines were not kept)\n";
    for (const std::string& line : s.kept) all += line + "\n";
    writeAll(s.saved, all);
    close(s.read);
    close(s.saved);
  }
  close(stopPipe_[0]);
  close(stopPipe_[1]);
}

void LogCapture::writeKeptOnCrash() {
  // The collecting thread holds the lock only for a moment, unless it is
  // the one that crashed: then give up after a tenth of a second.
  bool held = false;
  for (int i = 0; i < 100 && !(held = lock_.try_lock()); ++i) {
    timespec ms{0, 1000000};
    nanosleep(&ms, nullptr);
  }
  if (!held) return;
  for (Stream& s : streams_) {
    ssize_t ignored = 0;
    for (const std::string& line : s.kept) {
      ignored = ::write(s.saved, line.data(), line.size());
      ignored = ::write(s.saved, "\n", 1);
    }
    if (lines_ == Lines::KeptUntilStop) ignored = ::write(s.saved, s.partial.data(), s.partial.size());
    // What the collecting thread has not read yet is still in the pipe.
    pollfd ready{s.read, POLLIN, 0};
    char buffer[4096];
    ssize_t n;
    while (poll(&ready, 1, 0) == 1 && (ready.revents & POLLIN) && (n = ::read(s.read, buffer, sizeof buffer)) > 0)
      ignored = ::write(s.saved, buffer, static_cast<std::size_t>(n));
    (void)ignored;
  }
  lock_.unlock();
}

std::deque<std::string> LogCapture::recent() const {
  std::lock_guard<std::mutex> hold(lock_);
  return recent_;
}

std::vector<std::string> LogCapture::linesSince(std::size_t& seen) const {
  std::lock_guard<std::mutex> hold(lock_);
  std::size_t fresh = std::min(taken_ - std::min(seen, taken_), recent_.size());
  seen = taken_;
  return {recent_.end() - static_cast<std::ptrdiff_t>(fresh), recent_.end()};
}

void LogCapture::run() {
  bool stopping = false;
  for (;;) {
    pollfd fds[3] = {{streams_[0].read, POLLIN, 0}, {streams_[1].read, POLLIN, 0}, {stopPipe_[0], POLLIN, 0}};
    // Once asked to stop, drain without waiting.
    int ready = poll(fds, stopping ? 2 : 3, stopping ? 0 : -1);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return;
    if (fds[2].revents) stopping = true;
    bool any = false, lines = false;
    std::string passOn[2];
    {
      // Read and kept under one hold, so that a crash handler waiting for
      // the lock finds every byte either kept or still in the pipe.
      std::lock_guard<std::mutex> hold(lock_);
      for (int i = 0; i < 2; ++i) {
        if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        char buffer[4096];
        ssize_t n = ::read(streams_[i].read, buffer, sizeof buffer);
        if (n > 0) {
          if (lines_ == Lines::PassedOn) passOn[i].assign(buffer, static_cast<std::size_t>(n));
          lines = take(streams_[i], buffer, static_cast<std::size_t>(n)) || lines;
          any = true;
        }
      }
    }
    // Outside the hold: a reader that is slow to take them must not hold
    // up whoever shows the recent lines.
    for (int i = 0; i < 2; ++i)
      if (!passOn[i].empty()) writeAll(streams_[i].saved, passOn[i]);
    if (lines && onLine_) onLine_();
    if (stopping && !any) return;
  }
}

// Under the lock; answers whether a whole line came.
bool LogCapture::take(Stream& s, const char* bytes, std::size_t n) {
  bool added = false;
  for (std::size_t i = 0; i < n; ++i) {
    if (bytes[i] != '\n') {
      s.partial += bytes[i];
      if (s.partial.size() < kLongestLine) continue;
    }
    recent_.push_back(s.partial);
    if (recent_.size() > kRecentLines) recent_.pop_front();
    ++taken_;
    added = true;
    if (lines_ == Lines::PassedOn) {
      s.partial.clear();
      continue;
    }
    s.keptBytes += s.partial.size() + 1;
    s.kept.push_back(std::move(s.partial));
    s.partial.clear();
    while (s.keptBytes > kKeptBytes && !s.kept.empty()) {
      s.keptBytes -= s.kept.front().size() + 1;
      s.kept.pop_front();
      ++s.dropped;
    }
  }
  return added;
}

void LogCapture::finish(Stream& s) {
  if (s.partial.empty() || lines_ == Lines::PassedOn) return;
  s.kept.push_back(std::move(s.partial));
  s.partial.clear();
}

}  // namespace carbon
