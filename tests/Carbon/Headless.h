// The headless front as tests see it: a private folder with the command
// FIFO and the state-line file, set up before the first window is shown,
// and a hard watchdog so that a broken run loop fails instead of hanging.
#pragma once

#include <Carbon/Carbon.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace carbon_test {

struct Headless {
  std::string dir, in, out;
};

// Made once per process (the front is chosen once per process).
const Headless& headless();

// Appends lines to the command FIFO.
void send(const std::string& lines);

// Every state line written so far.
std::vector<std::string> stateLines();

// Runs the application event loop; SIGALRM ends the process after
// `seconds`, and an event-loop timer quits the loop first after seconds/2
// (then *timedOut says so).
void runLoopBounded(int seconds, bool* timedOut = nullptr);

// A window made from nib text, through the nib reader the bundle path uses.
WindowRef windowFromNib(const std::string& xml, const char* name = "W");

ControlRef control(WindowRef window, const char (&signature)[5], SInt32 id);

constexpr OSType code(const char (&c)[5]) {
  return (OSType(c[0]) << 24) | (OSType(c[1]) << 16) | (OSType(c[2]) << 8) | OSType(c[3]);
}

}  // namespace carbon_test
