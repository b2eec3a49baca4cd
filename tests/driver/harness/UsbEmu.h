// The test's side of kv30-usbemu: one emulated USB bus in a process of its
// own, in a fresh private folder, with the driver under test started on it
// on request and serving on a socket in that folder. Every wait is bounded,
// so a stuck harness or driver fails the test instead of hanging it.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "kernel/Device.h"

namespace usbemu {

using Seconds = std::chrono::duration<double>;

// A control request the emulated device saw, and what became of it.
struct Request : kv30::kernel::UsbSetup {
  bool stalled = false;
  unsigned lenDone = 0;
};

struct InterfaceState {
  std::string driver;    // "snd-usb-audio", "usbfs" or "none"
  bool claimed = false;  // by a file of the driver under test
  bool held = false;     // by "another program"
  unsigned alt = 0;
};

struct DeviceState {
  std::string presence;  // present, away, gone, none
  unsigned address = 0;
  std::vector<InterfaceState> interfaces;
  // Every interface with the audio driver, nothing claimed.
  bool untouched() const;
};

class UsbEmu {
 public:
  // program: the driver under test and its arguments; "{socket}" in them
  // stands for the socket path in the bus's folder.
  explicit UsbEmu(std::vector<std::string> program);
  ~UsbEmu();
  UsbEmu(const UsbEmu&) = delete;
  UsbEmu& operator=(const UsbEmu&) = delete;

  // One command line; the answer without its "ok " when *ok is set true,
  // else the whole line that came back (or what went wrong).
  std::string command(const std::string& line, bool* ok = nullptr, Seconds bound = Seconds(10));
  // As command(), failing the test unless the answer is ok.
  std::string must(const std::string& line);

  unsigned plug(const std::string& options = "");
  void unplug(unsigned device) { must("unplug " + std::to_string(device)); }
  DeviceState state(unsigned device);
  std::vector<Request> requests(unsigned device, bool clear = false);
  std::string dump(unsigned device);

  // Starts the driver and waits until it answers on its socket.
  bool startDriver(Seconds bound = Seconds(10));
  bool driverRunning();
  pid_t driverPid();
  // Resident memory of the driver, in KiB (0 when unknown).
  long driverRssKiB();

  const std::string& dir() const { return dir_; }
  const std::string& socketPath() const { return socket_; }
  std::string driverLog() const;

 private:
  std::string readLine(Seconds bound, bool& ok);

  std::string dir_;
  std::string socket_;
  pid_t pid_ = -1;
  pid_t driver_ = -1;
  int toHarness_ = -1;
  int fromHarness_ = -1;
  std::string buffered_;
};

}  // namespace usbemu
