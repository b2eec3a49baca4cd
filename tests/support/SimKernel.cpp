/*
 * Runs the daemon as a child process and turns the test's requests into command words, each sent
 * over a client connection of its own. A pid_ above 0 stands for a child not yet reaped: start()
 * sets it, stop() and kill() go by it and put it back to -1. A Fault sends its commands through
 * the kernel it refers to, so that kernel has to outlive it.
 */
#include "SimKernel.h"
#include "Wait.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <kv30/Client.h>
#include <kv30/SocketPath.h>

namespace kv30test {

namespace {

constexpr int kBoundMs = 10000;
constexpr Seconds kBound(kBoundMs / 1000.0);

// A true answer also reaps the child, so it comes once per process; the caller must then drop the
// pid and not wait for it or signal it again.
bool exited(pid_t pid) { return ::waitpid(pid, nullptr, WNOHANG) == pid; }

}  // namespace

Fault::Fault(const SimKernel& sim, unsigned device, const std::vector<std::string>& words)
    : sim_(sim), device_(device) {
  // For device 3 and the words fail-write 5, the command sent is: fault set 3 fail-write 5.
  std::vector<std::string> command{"fault", "set", std::to_string(device)};
  command.insert(command.end(), words.begin(), words.end());
  sim_.must(command);
}

// A daemon the test has stopped or killed on purpose took the fault with it.
Fault::~Fault() {
  if (sim_.running()) sim_.must({"fault", "clear", std::to_string(device_)});
}

SimKernel::SimKernel(Start when) {
  char pattern[] = "/tmp/kv30-test-XXXXXX";
  const char* made = ::mkdtemp(pattern);
  if (!made) {
    ADD_FAILURE() << "mkdtemp: " << std::strerror(errno);
    return;
  }
  dir_ = made;
  socket_ = dir_ + "/kernel.sock";
  // Read before the variable is overwritten. An empty optional means it was not set, which the
  // destructor answers with unsetenv; nested kernels so unwind to the outer one's socket.
  if (const char* before = std::getenv(kv30::wire::kSocketEnv)) savedSocketEnv_ = before;
  ::setenv(kv30::wire::kSocketEnv, socket_.c_str(), 1);
  if (when == Start::Now) {
    EXPECT_TRUE(start()) << "kv30-simd did not answer at " << socket_;
  }
}

SimKernel::~SimKernel() {
  if (!stop()) {
    ADD_FAILURE() << "kv30-simd did not stop";
    kill();
  }
  if (dir_.empty()) return;  // mkdtemp failed: nothing was changed
  std::error_code ignored;
  std::filesystem::remove_all(dir_, ignored);
  if (savedSocketEnv_) ::setenv(kv30::wire::kSocketEnv, savedSocketEnv_->c_str(), 1);
  else ::unsetenv(kv30::wire::kSocketEnv);
}

bool SimKernel::start() {
  if (pid_ > 0) return true;
  pid_t pid = ::fork();
  if (pid == 0) {
    // Standard error is left as it is, so the daemon's complaints still show up in the test's
    // output.
    int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, 0);
    ::dup2(null, 1);
    ::execl(KV30_SIMD_PATH, KV30_SIMD_PATH, "--socket", socket_.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  if (pid < 0) return false;
  pid_ = pid;
  bool died = false;
  const bool answered = waitUntil(
      [&] {
        // A child that could not run the daemon exits with 127 and ends the wait here, rather than
        // using up the whole ten seconds.
        died = exited(pid_);
        kv30::wire::Client probe;
        return died || probe.connect(socket_, 500).empty();
      },
      kBound);
  if (answered && !died) return true;
  // exited() has already reaped a dead child, so pid_ is dropped first and kill() does nothing.
  // After a timeout pid_ still stands, and kill() ends the silent daemon.
  if (died) pid_ = -1;
  kill();
  return false;
}

void SimKernel::kill() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  ::waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

bool SimKernel::stop() {
  if (pid_ <= 0) return true;
  // Any exit code but 0, including the -1 for no answer, falls back to SIGTERM.
  if (control({"stop"}).exitCode != 0) ::kill(pid_, SIGTERM);
  if (!waitUntil([&] { return exited(pid_); }, kBound)) return false;
  pid_ = -1;
  return true;
}

SimAnswer SimKernel::control(const std::vector<std::string>& words) const {
  kv30::wire::Client client;
  // connect() returns something empty on success. A default SimAnswer carries exit code -1, so a
  // lost connection cannot pass for a command that worked.
  if (!client.connect(socket_, kBoundMs).empty()) return {};
  auto answer = client.control(words, kBoundMs);
  if (!answer) return {};
  return {answer->exitCode, answer->out, answer->err};
}

std::string SimKernel::must(const std::vector<std::string>& words) const {
  const SimAnswer a = control(words);
  std::string line;
  for (const std::string& w : words) line += " " + w;
  EXPECT_EQ(a.exitCode, 0) << "kv30-sim" << line << ": " << a.out << a.err;
  return a.out;
}

unsigned SimKernel::plug(const std::vector<std::string>& options) const {
  std::vector<std::string> words{"plug"};
  words.insert(words.end(), options.begin(), options.end());
  const SimAnswer a = control(words);
  EXPECT_EQ(a.exitCode, 0) << "kv30-sim plug: " << a.out << a.err;
  // strtoul stops at the first character that is not a digit, so an answer of 3 and a newline
  // gives 3.
  return a.exitCode == 0 ? static_cast<unsigned>(std::strtoul(a.out.c_str(), nullptr, 10)) : 0;
}

bool SimKernel::unplug(unsigned device) const { return control({"unplug", std::to_string(device)}).exitCode == 0; }

bool SimKernel::notify(unsigned device, unsigned code) const {
  return control({"notify", std::to_string(device), std::to_string(code)}).exitCode == 0;
}

std::string SimKernel::dump(unsigned device) const {
  // The daemon answers with the image itself; the file name is the tool's.
  return must({"dump", std::to_string(device), dir_ + "/dump"});
}

}  // namespace kv30test
