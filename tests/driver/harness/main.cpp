// kv30-usbemu: an emulated USB bus of KV-30 devices for the driver's tests.
// It owns the umockdev testbed, starts the program under test beneath the
// umockdev preload on request, and takes one command per line on standard
// input, answering each with one line on standard output ("ok ..." or
// "error ..."). See README.md for the commands.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include <glib.h>

#include "sim/device/Faults.h"
#include "tests/driver/harness/EmulatedBus.h"

extern char** environ;

namespace {

using usbemu::EmulatedBus;

// A pid above 0 means started and not yet reaped, even if the program has already ended;
// stopDriver() and driverState() reap it and set -1. The status then outlives the pid, so that the
// way it ended can still be asked for.
struct Driver {
  std::vector<std::string> argv;
  std::string log = "/dev/null";
  pid_t pid = -1;
  int status = -1;  // wait status once it ended
};

std::vector<std::string> words(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> w;
  for (std::string s; in >> s;) w.push_back(s);
  return w;
}

// A missing word and a word that is no number both give nullopt, so callers need no length check
// of their own.
std::optional<uint32_t> number(const std::vector<std::string>& w, size_t i) {
  return i < w.size() ? kv30sim::parseNumber(w[i]) : std::nullopt;
}

std::string hex(const std::vector<uint8_t>& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string s;
  for (uint8_t b : bytes) s += {digits[b >> 4], digits[b & 15]};
  return s;
}

// The program under test, with this testbed's preload and $UMOCKDEV_DIR; an
// ASan build of it cannot have its runtime first in line, so that check is off.
bool startDriver(Driver& d) {
  // One program at a time: a second start would overwrite the pid and leave the first one without
  // anybody to reap it.
  if (d.pid > 0 || d.argv.empty()) return false;
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    // strncmp gives nonzero for a different name, so this keeps all but the two variables that are
    // set again below. Copying them too would put each name into the environment twice.
    if (std::strncmp(*e, "LD_PRELOAD=", 11) && std::strncmp(*e, "ASAN_OPTIONS=", 13)) env.push_back(*e);
  }
  const char* preload = std::getenv("LD_PRELOAD");
  const char* asan = std::getenv("ASAN_OPTIONS");
  // A preload that was already set stays in front, and umockdev's is appended after a colon.
  env.push_back(std::string("LD_PRELOAD=") + (preload && *preload ? std::string(preload) + ":" : "") +
                "libumockdev-preload.so.0");
  env.push_back(std::string("ASAN_OPTIONS=") + (asan && *asan ? std::string(asan) + ":" : "") +
                "verify_asan_link_order=0");
  // The pointers are taken only now that env is complete, because a later push_back could move the
  // strings they point into.
  std::vector<char*> envp, argv;
  for (std::string& s : env) envp.push_back(s.data());
  envp.push_back(nullptr);
  for (std::string& s : d.argv) argv.push_back(s.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // The program must not share descriptors 0 and 1 with this process, which carry the commands and
  // answers: it would swallow commands or mix its output into the replies.
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, d.log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  posix_spawn_file_actions_adddup2(&fa, 1, 2);
  int r = posix_spawn(&d.pid, argv[0], &fa, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  if (r != 0) {
    d.pid = -1;
    return false;
  }
  d.status = -1;
  return true;
}

// Bounded: SIGTERM, then SIGKILL after 5 s.
void stopDriver(Driver& d) {
  if (d.pid <= 0) return;
  ::kill(d.pid, SIGTERM);
  // 500 rounds of 10 ms make the five seconds. The main loop stands still meanwhile, so no other
  // command is read and no timer on it fires until the program has ended.
  for (int i = 0; i < 500; ++i) {
    if (::waitpid(d.pid, &d.status, WNOHANG) == d.pid) {
      d.pid = -1;
      return;
    }
    g_usleep(10000);
  }
  ::kill(d.pid, SIGKILL);
  ::waitpid(d.pid, &d.status, 0);
  d.pid = -1;
}

// Reaps without waiting, so a program that ended by itself is noticed at the next query. A bare
// "stopped" means that no end has been recorded; otherwise the text tells an exit code from a
// signal, as in "stopped exit=0" or "stopped signal=9".
std::string driverState(Driver& d) {
  if (d.pid > 0 && ::waitpid(d.pid, &d.status, WNOHANG) == d.pid) d.pid = -1;
  if (d.pid > 0) return "running pid=" + std::to_string(d.pid);
  if (d.status < 0) return "stopped";
  if (WIFSIGNALED(d.status)) return "stopped signal=" + std::to_string(WTERMSIG(d.status));
  return "stopped exit=" + std::to_string(WEXITSTATUS(d.status));
}

std::string plug(EmulatedBus& bus, const std::vector<std::string>& w) {
  usbemu::PlugOptions o;
  // Stops before a last word that has no partner. For "plug --product" the loop does not run at
  // all, and the parity check after it reports the missing value.
  for (size_t i = 1; i + 1 < w.size(); i += 2) {
    if (w[i] == "--product" && number(w, i + 1) && *number(w, i + 1) <= 0xFFFF) {
      o.product = static_cast<uint16_t>(*number(w, i + 1));
    } else if (w[i] == "--revision" && w[i + 1].size() == 1) {
      o.revision = static_cast<uint8_t>(w[i + 1][0]);
    } else if (w[i] == "--firmware" && kv30sim::parseVersionText(w[i + 1])) {
      o.firmware = *kv30sim::parseVersionText(w[i + 1]);
    } else {
      return "error bad plug option " + w[i];
    }
  }
  if ((w.size() - 1) % 2) return "error plug options come in pairs";
  uint32_t id = bus.plug(o);
  return id ? "ok " + std::to_string(id) : "error the bus is full";
}

std::string requests(EmulatedBus& bus, uint32_t id, bool clear) {
  std::string s = "ok";
  // The longest record has 38 characters, with "stall" and a ten-digit length, so it fits with its
  // terminator.
  char one[48];
  for (const usbemu::RequestRecord& r : bus.requests(id, clear)) {
    std::snprintf(one, sizeof one, " %02x:%02x:%04x:%04x:%04x:%s:%u", r.setup.bmRequestType, r.setup.bRequest,
                  r.setup.wValue, r.setup.wIndex, r.setup.wLength, r.stalled ? "stall" : "ok", r.lenDone);
    s += one;
  }
  return s;
}

// The order of the tests carries meaning. A lone "driver" is handled first, so the lines after it
// may read w[1]; commands whose second word is not a device id come before the check that demands
// one.
std::string run(EmulatedBus& bus, Driver& driver, const std::vector<std::string>& w, bool& quit) {
  if (w.empty()) return "error empty command";
  const std::string& c = w[0];
  auto id = number(w, 1);
  if (c == "quit") {
    quit = true;
    return "ok";
  }
  if (c == "plug") return plug(bus, w);
  if (c == "driver" && w.size() == 1) return "ok " + driverState(driver);
  if (c == "driver" && w[1] == "start") return startDriver(driver) ? "ok " + driverState(driver) : "error not started";
  if (c == "driver" && w[1] == "stop") {
    stopDriver(driver);
    return "ok " + driverState(driver);
  }
  // Here the second word is a delay in milliseconds, not a device id.
  if (c == "return-delay" && id) {
    bus.setReturnDelay(*id);
    return "ok";
  }
  if (c == "fault" && w.size() >= 4 && w[1] == "set" && number(w, 2)) {
    std::string e = bus.setFault(*number(w, 2), std::vector<std::string>(w.begin() + 3, w.end()));
    return e.empty() ? "ok" : "error " + e;
  }
  if (c == "fault" && w.size() >= 3 && w[1] == "clear" && number(w, 2)) {
    std::string e = bus.clearFault(*number(w, 2), w.size() > 3 ? w[3] : "");
    return e.empty() ? "ok" : "error " + e;
  }
  if (!id) return "error usage: " + c + " ID ...";
  if (c == "unplug" && w.size() == 2) return bus.unplug(*id) ? "ok" : "error no such device";
  if (c == "replug" && w.size() == 2) return bus.replug(*id) ? "ok" : "error not unplugged";
  if (c == "state" && w.size() == 2) return "ok " + bus.state(*id);
  if (c == "dump" && w.size() == 2) return "ok " + hex(bus.activeImage(*id));
  // A third word other than "clear" is accepted and leaves the record as it is.
  if (c == "requests" && w.size() <= 3) return requests(bus, *id, w.size() == 3 && w[2] == "clear");
  if (c == "stream" && w.size() == 4 && number(w, 2) && number(w, 3))
    return bus.setAlternateSetting(*id, *number(w, 2), *number(w, 3)) ? "ok" : "error no such interface setting";
  if (c == "hold" && w.size() == 4 && number(w, 2) && (w[3] == "on" || w[3] == "off"))
    return bus.hold(*id, *number(w, 2), w[3] == "on") ? "ok" : "error cannot change the hold";
  return "error unknown command: " + c;
}

struct Loop {
  EmulatedBus* bus;
  Driver* driver;
  GMainLoop* loop;
};

// Handles one line per call and answers it before the next is read, which keeps answers in the
// order of the commands.
gboolean onInput(GIOChannel* in, GIOCondition, gpointer p) {
  auto* l = static_cast<Loop*>(p);
  gchar* line = nullptr;
  gsize length = 0;
  GIOStatus st = g_io_channel_read_line(in, &line, &length, nullptr, nullptr);
  if (st == G_IO_STATUS_AGAIN) return G_SOURCE_CONTINUE;
  // End of file lands here as well: when the test process is gone, the loop ends and main() stops
  // the driver instead of leaving both running.
  if (st != G_IO_STATUS_NORMAL) {
    g_main_loop_quit(l->loop);
    return G_SOURCE_REMOVE;
  }
  bool quit = false;
  std::string answer = run(*l->bus, *l->driver, words(line), quit);
  g_free(line);
  std::printf("%s\n", answer.c_str());
  // Standard output is fully buffered on a pipe; without the flush the answer would stay here
  // while the other side waits for it.
  std::fflush(stdout);
  if (quit) g_main_loop_quit(l->loop);
  return quit ? G_SOURCE_REMOVE : G_SOURCE_CONTINUE;
}

}  // namespace

int main(int argc, char** argv) {
  Driver driver;
  int i = 1;
  for (; i < argc && std::strcmp(argv[i], "--") != 0; ++i) {
    if (std::strcmp(argv[i], "--log") == 0 && i + 1 < argc) {
      driver.log = argv[++i];
    } else {
      std::fprintf(stderr, "usage: kv30-usbemu [--log FILE] [-- PROGRAM ARGS...]\n");
      return 2;
    }
  }
  // The increment steps over "--". Without one, i is already argc and the loop does not run, which
  // leaves argv empty and makes "driver start" fail.
  for (++i; i < argc; ++i) driver.argv.push_back(argv[i]);
  ::signal(SIGPIPE, SIG_IGN);

  EmulatedBus bus;
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  Loop l{&bus, &driver, loop};
  GIOChannel* in = g_io_channel_unix_new(0);
  g_io_add_watch(in, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), onInput, &l);
  // Sent only once the bus exists and the input is watched, since the other side takes it as leave
  // to send commands.
  std::printf("ready\n");
  std::fflush(stdout);
  g_main_loop_run(loop);
  // Must come before the bus is destroyed on return, so that the program does not lose its devices
  // while it is still running.
  stopDriver(driver);
  g_io_channel_unref(in);
  g_main_loop_unref(loop);
  return 0;
}
