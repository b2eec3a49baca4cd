// A private simulated kernel for one test: its own socket directory, its own
// daemon, started and stopped through the control tool, every wait bounded.
#pragma once

#include <CoreFoundation/CoreFoundation.h>

#include <functional>
#include <string>
#include <vector>

struct SimResult {
    int exitCode = -1;  // -1: did not finish in time
    std::string out;
    std::string err;
};

class SimKernel {
public:
    SimKernel();   // starts the daemon; fails the test if it does not answer
    ~SimKernel();  // stops it and removes the directory

    // Runs kv30-sim with the words; killed after timeoutSeconds.
    SimResult run(const std::vector<std::string>& words, double timeoutSeconds = 10) const;
    // Runs it and fails the test unless it exits 0; returns standard output.
    std::string must(const std::vector<std::string>& words) const;

    const std::string& socketPath() const { return mSocket; }

private:
    std::string mDir;
    std::string mSocket;
    bool mStarted = false;
};

// Runs the current run loop in the default mode until done() holds or the
// bound passes; returns done().
bool runLoopUntil(const std::function<bool()>& done, double timeoutSeconds = 5);

// The hex dump of bytes, two upper-case digits per byte, as the trace writes it.
std::string hexBytes(const void* data, size_t size);
