/*
 * Carries out the tool's commands, each returning the process exit status. Starting launches the
 * daemon as a detached grandchild and then polls the socket until it answers, while a pipe
 * collects what the daemon says on stderr. Stopping sends a control request and polls the same
 * socket until connecting fails. Other commands are passed on as words over a client connection,
 * and the answer's output, error text and exit code are relayed. In all of them an empty string
 * from connect means that the connection was made.
 */
#include "sim/tool/Tool.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <kv30/Client.h>

#include "sim/device/Image.h"
#include "sim/device/OutputFile.h"

namespace kv30sim {

namespace {

constexpr int kStartWaitMs = 5000;
constexpr int kStopWaitMs = 5000;

int fail(const std::string& message) {
  std::fprintf(stderr, "kv30-sim: %s\n", message.c_str());
  return 1;
}

// kv30-simd beside this program, unless $KV30_SIMD names it.
std::string daemonProgram() {
  // A variable that is set but empty counts as unset.
  if (const char* env = std::getenv("KV30_SIMD"); env && *env) return env;
  char self[4096];
  // readlink does not terminate what it writes, so the string below is built from the returned
  // length.
  ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  if (n > 0) {
    std::string dir(self, static_cast<size_t>(n));
    // Cuts the path after its last slash: "/usr/bin/kv30-sim" leaves "/usr/bin/".
    dir.resize(dir.rfind('/') + 1);
    if (::access((dir + "kv30-simd").c_str(), X_OK) == 0) return dir + "kv30-simd";
  }
  // A bare name makes execvp search PATH.
  return "kv30-simd";
}

// Deadlines use the steady clock, so a change of the system time neither shortens nor extends a
// wait.
int64_t steadyMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace

int usageError(const std::string& message, const CommandSpec* syntax) {
  std::fprintf(stderr, "kv30-sim: %s\n%s", message.c_str(), syntax ? commandUsage(commandTable(), *syntax).c_str() : overallUsage().c_str());
  return 2;
}

int makeImageCommand(const ParsedCommand& cmd) {
  // Both options are checked first because options.at would throw for a missing one.
  if (!cmd.has("--header") || !cmd.has("-o")) return usageError("mkimage needs --header and -o", cmd.syntax);
  auto v = parseHeader(cmd.options.at("--header"));
  if (!v) return usageError("header is 7 digits and a build character, e.g. 1014000A", cmd.syntax);
  std::vector<uint8_t> resource = makeResource(*v);
  std::string error = writeOutputFile(cmd.options.at("-o"), resource.data(), resource.size());
  if (!error.empty()) return fail(error);
  return 0;
}

int startCommand(const ParsedCommand& cmd, const std::string& socket) {
  {
    kv30::wire::Client probe;
    if (probe.connect(socket, 1000).empty()) return fail("a simulator already runs at " + socket);
  }
  std::vector<std::string> args{daemonProgram(), "--socket", socket};
  // Options that were not given are left out, so the daemon applies its own defaults.
  for (const char* o : {"--driver-version", "--return-delay"})
    if (cmd.has(o)) args.insert(args.end(), {o, cmd.options.at(o)});
  if (cmd.has("--trace")) args.push_back("--trace");

  int errPipe[2];
  // With O_CLOEXEC both pipe ends close at exec. The copy that dup2 makes on descriptor 2 does not
  // inherit the flag, so it is the daemon's only hold on the pipe.
  if (::pipe2(errPipe, O_CLOEXEC) != 0) return fail(std::string("pipe: ") + std::strerror(errno));
  pid_t child = ::fork();
  if (child < 0) return fail(std::string("fork: ") + std::strerror(errno));
  if (child == 0) {
    // Detach from the terminal and the caller's process group; the grandchild
    // is the daemon, so that nobody has to wait for it.
    ::setsid();
    // The middle process exits at once, which lets the waitpid in the caller return without
    // waiting for the daemon.
    if (::fork() != 0) ::_exit(0);
    int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, 0);
    ::dup2(null, 1);
    ::dup2(errPipe[1], 2);
    // execvp wants a null-terminated array of pointers; these point into args, which must stay
    // unchanged until the call.
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execvp(argv[0], argv.data());
    // Reached only if execvp failed. Descriptor 2 is the pipe by now, so this text becomes the
    // error that the parent reports.
    std::fprintf(stderr, "cannot run %s: %s\n", argv[0], std::strerror(errno));
    ::_exit(127);
  }
  ::close(errPipe[1]);
  int status;
  ::waitpid(child, &status, 0);

  std::string daemonErr;
  bool daemonAlive = true;
  int64_t deadline = steadyMs() + kStartWaitMs;
  // Each round tries to connect first, then waits up to 20 ms for stderr output, which also paces
  // the retries.
  while (steadyMs() < deadline) {
    kv30::wire::Client c;
    if (c.connect(socket, 500).empty()) {
      ::close(errPipe[0]);
      return 0;
    }
    pollfd p{errPipe[0], POLLIN, 0};
    // End of file can be seen here only because the parent closed its own write end after the
    // fork.
    if (daemonAlive && ::poll(&p, 1, 20) > 0) {
      char buf[512];
      ssize_t n = ::read(errPipe[0], buf, sizeof buf);
      if (n > 0) daemonErr.append(buf, static_cast<size_t>(n));
      else daemonAlive = false;  // the daemon closed its stderr: it has exited
    }
    // An early exit of the daemon ends the wait without using up the remaining time.
    if (!daemonAlive) break;
  }
  ::close(errPipe[0]);
  while (!daemonErr.empty() && daemonErr.back() == '\n') daemonErr.pop_back();
  return fail(daemonErr.empty() ? "the simulator did not answer at " + socket : daemonErr);
}

// A person who started the daemon elsewhere needs to know where we looked;
// one that is full is there all the same.
int noSimulator(const kv30::wire::Client& c, const std::string& socket, const std::string& error) {
  // A refusal for lack of slots proves that a daemon is there, so it must not be reported as
  // absent.
  if (c.refusal() == kv30::wire::ret::NoResources)
    return fail("the simulator at " + socket + " is full: every connection slot is taken; try again when some close");
  return fail("no simulator running at " + socket + " (" + error +
              "); choose another socket with KV30_SIM_SOCKET=PATH or --socket PATH");
}

int stopCommand(const std::string& socket) {
  kv30::wire::Client c;
  std::string error = c.connect(socket, 2000);
  if (!error.empty()) return noSimulator(c, socket, error);
  auto a = c.control({"stop"});
  if (!a || a->exitCode != 0) return fail("the simulator did not take the stop command");
  c.disconnect();
  // The stop answer arrives before the daemon is gone, so success is declared only once a new
  // connection fails.
  int64_t deadline = steadyMs() + kStopWaitMs;
  while (steadyMs() < deadline) {
    kv30::wire::Client probe;
    if (!probe.connect(socket, 200).empty()) return 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return fail("the simulator at " + socket + " did not stop");
}

int daemonCommand(const ParsedCommand& cmd, const std::vector<std::string>& words, const std::string& socket) {
  kv30::wire::Client c;
  std::string error = c.connect(socket, 2000);
  if (!error.empty()) return noSimulator(c, socket, error);
  // The daemon answers dump with the image; the file is written here.
  bool dump = std::string(cmd.syntax->name) == "dump";
  auto a = c.control(words);
  if (!a) return fail("no answer from the simulator");
  // A failed dump falls to the other branch, so no file is written for it.
  if (a->exitCode == 0 && dump) {
    std::string written = writeOutputFile(cmd.args[1], a->out.data(), a->out.size());
    if (!written.empty()) return fail(written);
  } else {
    std::fwrite(a->out.data(), 1, a->out.size(), stdout);
  }
  // No newline is added: the daemon's text is expected to bring its own.
  if (!a->err.empty()) std::fprintf(stderr, "kv30-sim: %s", a->err.c_str());
  return a->exitCode;
}

}  // namespace kv30sim
