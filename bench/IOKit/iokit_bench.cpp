// Round trip of one user-client call through kv30-simd beside a bare
// ping-pong of the same size over a Unix socket pair, and the time from a
// plug or unplug command to the client's publish or terminate callback.
// Each benchmark times every iteration itself, for the median and the 99th
// percentile; the table at the end sets them side by side.
#include <IOKit/IOKitLib.h>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "IOKitFixture.h"
#include <kv30/DriverRecords.h>
#include <kv30/Client.h>

using namespace iokittest;

namespace {

using Clock = std::chrono::steady_clock;

struct Summary {
  double median = 0;
  double p99 = 0;
};
// Filled by report() under the sample name and read by printTable() once all benchmarks have run.
// A benchmark that was filtered out or skipped leaves no entry.
std::map<std::string, Summary> gResults;

double micros(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double, std::micro>(b - a).count();
}

void report(benchmark::State& state, const std::string& name, std::vector<double> samples) {
  if (samples.empty()) {
    state.SkipWithError("no samples");
    return;
  }
  std::sort(samples.begin(), samples.end());
  // Both are picked by index from the sorted samples: 300 of them give the median at 150 and the
  // 99th percentile at 297.
  Summary s{samples[samples.size() / 2], samples[std::min(samples.size() - 1, samples.size() * 99 / 100)]};
  state.counters[name + "_median_us"] = s.median;
  state.counters[name + "_p99_us"] = s.p99;
  gResults[name] = s;
}

// A child process that sends back every 260 bytes it reads: the bare
// ping-pong the daemon's round trip is held against.
class Echo {
 public:
  // On a failed socketpair both members stay -1, and on a failed fork pid_ does, so ok() is false
  // either way. Each process closes the end it does not use; otherwise the child would hold the
  // parent's end open itself and never see end of file.
  Echo() {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(fds[0]);
      uint8_t buffer[260];
      for (;;) {
        size_t got = 0;
        // A stream socket may deliver one message in pieces, so the child gathers all 260 bytes
        // before it answers.
        while (got < sizeof buffer) {
          ssize_t n = ::read(fds[1], buffer + got, sizeof buffer - got);
          // End of file means the parent closed its end. _exit skips the exit handlers and the
          // stdio buffers inherited through fork, which belong to the parent.
          if (n <= 0) ::_exit(0);
          got += static_cast<size_t>(n);
        }
        if (::write(fds[1], buffer, sizeof buffer) != static_cast<ssize_t>(sizeof buffer)) ::_exit(0);
      }
    }
    ::close(fds[1]);
    fd_ = fds[0];
  }
  // The order matters: closing the socket ends the child's read loop, and only then can waitpid
  // return. The other way round both would wait for each other.
  ~Echo() {
    if (fd_ >= 0) ::close(fd_);
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
  }
  bool ok() const { return fd_ >= 0 && pid_ > 0; }
  // The size has to be 260, as the child answers only full blocks of that length; with fewer bytes
  // both sides would block in read.
  bool exchange(const uint8_t* out, uint8_t* in, size_t size) {
    if (::write(fd_, out, size) != static_cast<ssize_t>(size)) return false;
    for (size_t got = 0; got < size;) {
      ssize_t n = ::read(fd_, in + got, size - got);
      if (n <= 0) return false;
      got += static_cast<size_t>(n);
    }
    return true;
  }

 private:
  int fd_ = -1;
  pid_t pid_ = -1;
};

// Call and ping-pong alternate, so that the machine's load weighs on both alike.
void BM_CallBesidePingPong(benchmark::State& state) {
  SimKernel sim{SimKernel::Start::Later};
  if (!sim.start() || !sim.plug()) return state.SkipWithError("no daemon");
  std::vector<io_service_t> found = matchingNow(IOServiceMatching(kDriverClass));
  io_connect_t c = 0;
  // Exactly one matching service is required, so it is clear which device the timed calls reach.
  if (found.size() != 1 || IOServiceOpen(found[0], mach_task_self(), kZXUserClientType, &c) != kIOReturnSuccess)
    return state.SkipWithError("no connection");
  Echo echo;
  if (!echo.ok()) return state.SkipWithError("no echo");
  std::vector<double> calls, pingpongs;
  calls.reserve(state.max_iterations);
  pingpongs.reserve(state.max_iterations);
  ZX_Dispatch record{};
  uint8_t out[260] = {1}, in[260];
  for (auto _ : state) {
    // The reply is written over the request in the same record, so the command code is set afresh
    // for each call, as is the size, which is also both input and output.
    record.code = ZXCMD_DeviceDescriptor;
    IOByteCount size = sizeof record;
    auto t0 = Clock::now();
    IOReturn r = IOConnectMethodStructureIStructureO(c, kZXDispatchMethod, sizeof record, &size, &record, &record);
    auto t1 = Clock::now();
    bool echoed = echo.exchange(out, in, sizeof out);
    // t1 ends the call and starts the ping-pong, so the two intervals adjoin. Checks and
    // push_backs come after t2 and fall in neither.
    auto t2 = Clock::now();
    if (r != kIOReturnSuccess || size != sizeof record || !echoed) return state.SkipWithError("exchange failed");
    calls.push_back(micros(t0, t1));
    pingpongs.push_back(micros(t1, t2));
  }
  report(state, "pingpong", pingpongs);
  report(state, "call", calls);
  IOServiceClose(c);
  releaseAll(found);
}

struct Stamps {
  std::vector<Clock::time_point> at;
};

// The time is taken before draining, so releasing the objects does not count. The iterator must be
// emptied, or the notification would not fire again. Each callback adds one stamp, however many
// objects it brings.
void stampAndDrain(void* refCon, io_iterator_t iterator) {
  auto now = Clock::now();
  releaseAll(drain(iterator));
  static_cast<Stamps*>(refCon)->at.push_back(now);
}

void BM_PlugAndUnplugToCallback(benchmark::State& state) {
  SimKernel sim{SimKernel::Start::Later};
  if (!sim.start()) return state.SkipWithError("no daemon");
  Port port;
  Stamps published, terminated;
  for (auto [type, stamps] : {std::pair{kIOPublishNotification, &published}, std::pair{kIOTerminatedNotification, &terminated}}) {
    io_iterator_t it = 0;
    if (IOServiceAddMatchingNotification(port.get(), type, IOServiceMatching(kDriverClass), stampAndDrain, stamps,
                                         &it) != kIOReturnSuccess)
      return state.SkipWithError("no notification");
    // This first drain arms the notification. It bypasses stampAndDrain, so services already there
    // leave no stamp and the counts below start at zero.
    releaseAll(drain(it));
  }
  // The command is sent by hand so that the clock starts when it leaves,
  // not when its answer comes back.
  kv30::wire::Client control;
  if (!control.connect(sim.socketPath()).empty()) return state.SkipWithError("no control connection");
  uint32_t requestID = 1u << 30;
  auto send = [&](const std::string& words) {
    return control.send(kv30::wire::Type::Control, ++requestID, words.data(), words.size());
  };
  // Returns the text after the fixed reply header, or an empty string when no frame comes within
  // 10 s or the frame carries no text.
  auto answer = [&] {
    auto frame = control.receive(10000);
    return frame && frame->body.size() > sizeof(kv30::wire::ControlReply)
               ? std::string(frame->body.begin() + sizeof(kv30::wire::ControlReply), frame->body.end())
               : std::string();
  };
  std::vector<double> plugs, unplugs;
  for (auto _ : state) {
    auto t0 = Clock::now();
    // The length 5 takes in the terminating zero, which is part of the command. Unplugging device
    // 3 likewise sends "unplug", a zero, "3" and a zero, nine bytes in all.
    send(std::string("plug", 5));
    // Waits for one stamp more than the plugs recorded so far: in the third round, with two
    // recorded, it waits for the third.
    bool seen = runLoopUntil([&] { return published.at.size() == plugs.size() + 1; });
    // The leading "0" lets an empty answer parse as 0, which the next line rejects, where
    // std::stoul would throw on an empty string. An answer of "7" becomes "07" and still reads as
    // 7.
    unsigned id = static_cast<unsigned>(std::stoul("0" + answer()));
    if (!seen || !id) return state.SkipWithError("no publish");
    // Uses the stamp from inside the callback, so neither the return from the run loop nor reading
    // the answer is counted.
    plugs.push_back(micros(t0, published.at.back()));

    t0 = Clock::now();
    send(std::string("unplug", 7) + std::to_string(id) + '\0');
    seen = runLoopUntil([&] { return terminated.at.size() == unplugs.size() + 1; });
    // The text is not needed, but the reply must be taken off the connection, or the next round
    // would read it as the answer to its plug.
    answer();
    if (!seen) return state.SkipWithError("no terminate");
    unplugs.push_back(micros(t0, terminated.at.back()));
  }
  report(state, "plug", plugs);
  report(state, "unplug", unplugs);
}

BENCHMARK(BM_CallBesidePingPong)->Iterations(20000)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PlugAndUnplugToCallback)->Iterations(300)->UseRealTime()->Unit(benchmark::kMicrosecond);

void printTable() {
  auto row = [](const char* what, const std::string& key, const char* goal) {
    auto r = gResults.find(key);
    if (r == gResults.end()) {
      std::printf("%-46s %10s %10s  %s\n", what, "-", "-", goal);
      return;
    }
    std::printf("%-46s %10.1f %10.1f  %s\n", what, r->second.median, r->second.p99, goal);
  };
  std::printf("\n%-46s %10s %10s\n", "IOKit stand-in (microseconds)", "median", "p99");
  row("IOConnectMethodStructureIStructureO 260/260", "call", "");
  row("bare ping-pong 260 bytes, Unix socket pair", "pingpong", "");
  // Both keys are checked first because operator[] would insert a zero entry for a missing one.
  // Medians of 30 and 20 print as 1.50x.
  if (gResults.count("call") && gResults.count("pingpong"))
    std::printf("%-46s %10.2fx %21s\n", "call / ping-pong", gResults["call"].median / gResults["pingpong"].median,
                "(goal: within 2x)");
  row("plug to publish callback", "plug", "(goal: under 5000)");
  row("unplug to terminate callback", "unplug", "(goal: under 5000)");
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // Initialize has removed the flags it knows from argv, so anything left over is a mistyped
  // argument and ends the run before any benchmark starts.
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  printTable();
  return 0;
}
