/*
 * Runs the bus emulator as a child process and drives it over two pipes: one command line goes
 * out, one answer line comes back. The constructor makes a temporary folder, forks and waits for
 * the line "ready"; from then on the typed calls build a command, pass it through must() and
 * command(), and parse the text that readLine() returns. Because answers carry no tag, commands
 * must be sent one at a time from one thread. The driver under test is a child of the emulator, so
 * its pid is learnt from the answer to "driver start". The destructor stops both and then searches
 * their logs for sanitizer reports.
 */
#include "tests/driver/harness/UsbEmu.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include <kv30/Client.h>
#include "support/Wait.h"

namespace usbemu {

namespace {

using Clock = std::chrono::steady_clock;

// A file that cannot be opened reads as an empty string, so the logs can be asked for even after
// the constructor gave up early.
std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Empty fields are dropped: "a,,b" split by a comma gives two parts, and an empty text gives none.
// Callers therefore check the count before they index.
std::vector<std::string> split(const std::string& text, char by) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string w; std::getline(in, w, by);)
    if (!w.empty()) out.push_back(w);
  return out;
}

}  // namespace

// A state line without three interfaces does not count as untouched, so a device that could not be
// read cannot pass by having nothing to compare. A hold by another program is not looked at here.
bool DeviceState::untouched() const {
  if (interfaces.size() != 3) return false;
  for (const InterfaceState& i : interfaces)
    if (i.driver != "snd-usb-audio" || i.claimed) return false;
  return true;
}

// On an early return pid_ and both pipe ends keep their -1, which is what the destructor and
// command() test before they use them.
UsbEmu::UsbEmu(std::vector<std::string> program) {
  // Short: the testbed's sockets live under it, and Unix socket paths are short.
  // A harness that died must fail the case, not kill the test with SIGPIPE.
  ::signal(SIGPIPE, SIG_IGN);
  char templ[] = "/tmp/kv30-ue-XXXXXX";
  if (!::mkdtemp(templ)) {
    ADD_FAILURE() << "mkdtemp: " << std::strerror(errno);
    return;
  }
  dir_ = templ;
  std::filesystem::create_directory(dir_ + "/run");
  ::chmod((dir_ + "/run").c_str(), 0700);
  socket_ = dir_ + "/run/k.sock";
  std::vector<std::string> argv = {KV30_USBEMU, "--log", dir_ + "/driver.log", "--"};
  for (std::string& a : program) {
    // 8 is the length of "{socket}". The search starts from the front again after each
    // replacement, and it ends because the socket path does not contain the placeholder itself.
    for (size_t at; (at = a.find("{socket}")) != std::string::npos;) a.replace(at, 8, socket_);
    argv.push_back(a);
  }
  // Close-on-exec keeps the parent's pipe ends out of the emulator. If it inherited its own
  // input's write end, it would never see end of file when the test goes away. The dup2 calls in
  // the child clear the flag on descriptors 0 and 1.
  int in[2], out[2];
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe: " << std::strerror(errno);
    return;
  }
  pid_ = ::fork();
  if (pid_ == 0) {
    ::dup2(in[0], 0);
    ::dup2(out[1], 1);
    int err = ::open((dir_ + "/usbemu.log").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    ::dup2(err, 2);
    ::setenv("TMPDIR", dir_.c_str(), 1);
    const char* tsan = std::getenv("TSAN_OPTIONS");
    ::setenv(
        "TSAN_OPTIONS",
        ((tsan && *tsan ? std::string(tsan) + ":" : std::string()) + "suppressions=" USBEMU_TSAN_SUPPRESSIONS).c_str(),
        1);
    ::setenv("KV30_SIM_SOCKET", socket_.c_str(), 1);
    std::vector<char*> args;
    for (std::string& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  toHarness_ = in[1];
  fromHarness_ = out[0];
  bool ok = false;
  // Consumes the greeting, so that the next line read belongs to the first command. If the exec
  // fails, the child exits with 127, its end of the pipe closes and readLine() returns at once
  // instead of using up the ten seconds.
  std::string ready = readLine(Seconds(10), ok);
  EXPECT_TRUE(ok && ready == "ready") << "kv30-usbemu did not start: " << ready << slurp(dir_ + "/usbemu.log");
}

// The order matters: the driver is stopped while the emulator still takes commands, then the
// emulator is told to quit and reaped, and only then are the logs read, since both processes write
// to them until they end. The folder goes last because the logs lie in it.
UsbEmu::~UsbEmu() {
  if (pid_ > 0) {
    bool ok = false;
    // A clean stop on SIGTERM; under a sanitizer a report changes the status.
    if (driver_ > 0) {
      EXPECT_EQ(command("driver stop", &ok, Seconds(10)), "stopped exit=0");
    }
    if (toHarness_ >= 0) command("quit", &ok, Seconds(10));
    if (!kv30test::waitUntil([&] { return ::waitpid(pid_, nullptr, WNOHANG) == pid_; }, Seconds(10))) {
      ADD_FAILURE() << "kv30-usbemu did not quit";
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  // Whatever happened to the harness, the driver does not outlive the test.
  if (driver_ > 0 && ::kill(driver_, 0) == 0) ::kill(driver_, SIGKILL);
  if (toHarness_ >= 0) ::close(toHarness_);
  if (fromHarness_ >= 0) ::close(fromHarness_);
  std::string log = driverLog(), emu = slurp(dir_ + "/usbemu.log");
  for (const char* report : {"ThreadSanitizer", "AddressSanitizer", "LeakSanitizer", "runtime error:"}) {
    EXPECT_EQ(log.find(report), std::string::npos) << "the driver's output:\n" << log;
    EXPECT_EQ(emu.find(report), std::string::npos) << "kv30-usbemu's output:\n" << emu;
  }
  EXPECT_EQ(emu.find("unhandled usbfs ioctl"), std::string::npos) << emu;
  if (::testing::Test::HasFailure())
    std::fprintf(stderr, "--- driver ---\n%s--- kv30-usbemu ---\n%s", log.c_str(), emu.c_str());
  std::error_code ignored;
  if (!dir_.empty()) std::filesystem::remove_all(dir_, ignored);
}

// One read may bring part of a line or several lines. What follows the first newline stays in
// buffered_ for the next call, which looks there before it polls.
std::string UsbEmu::readLine(Seconds bound, bool& ok) {
  ok = false;
  auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(bound);
  for (;;) {
    size_t nl = buffered_.find('\n');
    if (nl != std::string::npos) {
      std::string line = buffered_.substr(0, nl);
      buffered_.erase(0, nl + 1);
      ok = true;
      return line;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0 || fromHarness_ < 0) return "(no answer in time)";
    pollfd p{fromHarness_, POLLIN, 0};
    // A timeout and an interrupted poll both go back to the top, where the deadline decides
    // whether to wait again.
    if (::poll(&p, 1, static_cast<int>(left)) <= 0) continue;
    char buf[65536];
    ssize_t n = ::read(fromHarness_, buf, sizeof buf);
    if (n <= 0) return "(kv30-usbemu went away)";
    buffered_.append(buf, static_cast<size_t>(n));
  }
}

std::string UsbEmu::command(const std::string& line, bool* ok, Seconds bound) {
  bool answered = false;
  std::string text = line + "\n";
  if (toHarness_ < 0 || ::write(toHarness_, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
    if (ok) *ok = false;
    return "(cannot write to kv30-usbemu)";
  }
  std::string answer = readLine(bound, answered);
  bool good = answered && answer.rfind("ok", 0) == 0;
  if (ok) *ok = good;
  // Drops "ok" and the blank after it: "ok 5" becomes "5", while a bare "ok" has no blank to skip
  // and becomes empty.
  return good ? answer.substr(answer.size() > 2 ? 3 : 2) : answer;
}

std::string UsbEmu::must(const std::string& line) {
  bool ok = false;
  std::string answer = command(line, &ok);
  EXPECT_TRUE(ok) << line << ": " << answer;
  return answer;
}

// An error text does not begin with a digit, so strtoul makes it 0, the id that stands for no
// device; must() has recorded the failure by then.
unsigned UsbEmu::plug(const std::string& options) {
  return static_cast<unsigned>(std::strtoul(must("plug " + options).c_str(), nullptr, 10));
}

DeviceState UsbEmu::state(unsigned device) {
  // "present address=5 if0=snd-usb-audio,alt0 if1=usbfs,claimed,alt1 ..."
  DeviceState s;
  std::vector<std::string> w = split(must("state " + std::to_string(device)), ' ');
  if (w.empty()) return s;
  s.presence = w[0];
  for (size_t i = 1; i < w.size(); ++i) {
    if (w[i].rfind("address=", 0) == 0) s.address = static_cast<unsigned>(std::stoul(w[i].substr(8)));
    if (w[i].rfind("if", 0) != 0) continue;
    // For "if1=usbfs,claimed,alt1" the part after "=" splits into the driver's name and its flags.
    // Flags may be absent or in another order, as each part is compared with each form.
    std::vector<std::string> parts = split(w[i].substr(w[i].find('=') + 1), ',');
    InterfaceState is;
    is.driver = parts.empty() ? "" : parts[0];
    for (const std::string& p : parts) {
      if (p == "claimed") is.claimed = true;
      if (p == "held") is.held = true;
      if (p.rfind("alt", 0) == 0) is.alt = static_cast<unsigned>(std::stoul(p.substr(3)));
    }
    s.interfaces.push_back(is);
  }
  return s;
}

std::vector<Request> UsbEmu::requests(unsigned device, bool clear) {
  std::vector<Request> out;
  for (const std::string& one : split(must("requests " + std::to_string(device) + (clear ? " clear" : "")), ' ')) {
    // A record such as "c0:56:0000:0000:0003:ok:3" has seven fields: five in hexadecimal, the
    // outcome, and the bytes transferred in decimal. Anything with another count is skipped.
    std::vector<std::string> f = split(one, ':');
    if (f.size() != 7) continue;
    Request r;
    r.bmRequestType = static_cast<uint8_t>(std::stoul(f[0], nullptr, 16));
    r.bRequest = static_cast<uint8_t>(std::stoul(f[1], nullptr, 16));
    r.wValue = static_cast<uint16_t>(std::stoul(f[2], nullptr, 16));
    r.wIndex = static_cast<uint16_t>(std::stoul(f[3], nullptr, 16));
    r.wLength = static_cast<uint16_t>(std::stoul(f[4], nullptr, 16));
    r.stalled = f[5] == "stall";
    r.lenDone = static_cast<unsigned>(std::stoul(f[6]));
    out.push_back(r);
  }
  return out;
}

std::string UsbEmu::dump(unsigned device) {
  std::string hex = must("dump " + std::to_string(device)), bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) bytes += static_cast<char>(std::stoul(hex.substr(i, 2), nullptr, 16));
  return bytes;
}

bool UsbEmu::startDriver(Seconds bound) {
  std::string answer = must("driver start");
  if (answer.rfind("running pid=", 0) != 0) return false;
  // The pid starts after the 12 characters of "running pid=". It is stored before the wait below,
  // so that the destructor also stops a driver that never answers on its socket.
  driver_ = static_cast<pid_t>(std::stol(answer.substr(12)));
  bool up = kv30test::waitUntil(
      [&] {
        // Each try uses a new client, which disconnects at the end of the try and leaves no
        // connection behind.
        kv30::wire::Client c;
        return c.connect(socket_, 500).empty();
      },
      bound);
  EXPECT_TRUE(up) << "the driver does not answer on " << socket_;
  return up;
}

bool UsbEmu::driverRunning() { return must("driver").rfind("running", 0) == 0; }

pid_t UsbEmu::driverPid() { return driver_; }

long UsbEmu::driverRssKiB() {
  std::istringstream in(slurp("/proc/" + std::to_string(driver_) + "/status"));
  for (std::string line; std::getline(in, line);)
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  return 0;
}

std::string UsbEmu::driverLog() const { return slurp(dir_ + "/driver.log"); }

}  // namespace usbemu
