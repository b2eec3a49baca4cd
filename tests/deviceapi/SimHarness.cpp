/*
 * Gives a test its own simulated kernel by running the kv30-sim tool as a child process. The
 * constructor starts the kernel on a socket in a fresh directory, and the destructor stops it and
 * then removes the directory. In between, commands go through run, which collects the exit code
 * and output, or through must, which also expects success. Two helpers stand apart from this: one
 * waits on the run loop for a condition, the other prints bytes as hex.
 */
#include "SimHarness.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

SimKernel::SimKernel()
{
    // mkdtemp writes the chosen name over the X characters, so this has to be a writable array.
    char dirTemplate[] = "/tmp/kv30-deviceapi-XXXXXX";
    const char* dir = mkdtemp(dirTemplate);
    if (!dir) {
        ADD_FAILURE() << "mkdtemp failed";
        return;
    }
    mDir = dir;
    mSocket = mDir + "/kernel.sock";
    // Set in the test's own process, and inherited by later children because run passes environ
    // on. Commands given to must therefore need no --socket of their own.
    setenv("KV30_SIM_SOCKET", mSocket.c_str(), 1);
    const SimResult r = run({"start", "--socket", mSocket}, 20);
    mStarted = r.exitCode == 0;
    EXPECT_TRUE(mStarted) << "kv30-sim start: " << r.out << r.err;
}

SimKernel::~SimKernel()
{
    // The kernel is stopped first, while its socket's directory still exists.
    if (mStarted) {
        const SimResult r = run({"stop", "--socket", mSocket}, 20);
        EXPECT_EQ(r.exitCode, 0) << "kv30-sim stop: " << r.out << r.err;
    }
    if (!mDir.empty()) {
        // The error_code form keeps a failed removal from throwing out of the destructor.
        std::error_code ec;
        std::filesystem::remove_all(mDir, ec);
    }
}

SimResult SimKernel::run(const std::vector<std::string>& words, double timeoutSeconds) const
{
    SimResult result;
    int outPipe[2], errPipe[2];
    if (pipe(outPipe) != 0 || pipe(errPipe) != 0) {
        ADD_FAILURE() << "pipe failed";
        return result;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
    posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
    posix_spawn_file_actions_addclose(&actions, outPipe[0]);
    posix_spawn_file_actions_addclose(&actions, errPipe[0]);

    std::vector<std::string> args = {KV30_SIM_TOOL};
    args.insert(args.end(), words.begin(), words.end());
    // These pointers lead into the strings of args, which must not change or go away before the
    // spawn.
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, KV30_SIM_TOOL, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(outPipe[1]);
    close(errPipe[1]);
    if (spawned != 0) {
        ADD_FAILURE() << "cannot run " << KV30_SIM_TOOL;
        close(outPipe[0]);
        close(errPipe[0]);
        return result;
    }

    // The daemon that "start" leaves behind inherits the pipes, so the end of
    // the tool is its exit, not the end of its output.
    fcntl(outPipe[0], F_SETFL, O_NONBLOCK);
    // Without this, drain would block on an empty pipe for as long as the daemon keeps the other
    // end open.
    fcntl(errPipe[0], F_SETFL, O_NONBLOCK);
    auto drain = [&] {
        char buf[4096];
        ssize_t n;
        while ((n = read(outPipe[0], buf, sizeof buf)) > 0)
            result.out.append(buf, static_cast<size_t>(n));
        while ((n = read(errPipe[0], buf, sizeof buf)) > 0)
            result.err.append(buf, static_cast<size_t>(n));
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeoutSeconds);
    bool timedOut = false;
    int status = 0;
    for (;;) {
        pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
        // The tool's exit need not wake poll while the daemon holds the pipes, so the 10 ms limit
        // makes sure waitpid is asked regularly. Draining on each round also keeps the tool from
        // stalling on a full pipe.
        poll(fds, 2, 10);
        drain();
        if (waitpid(pid, &status, WNOHANG) == pid)
            break;
        if (std::chrono::steady_clock::now() >= deadline) {
            timedOut = true;
            kill(pid, SIGKILL);
            // The killed child still has to be waited for, or it would remain as a zombie.
            waitpid(pid, &status, 0);
            break;
        }
    }
    // Picks up what the tool wrote between the last drain and its exit.
    drain();
    close(outPipe[0]);
    close(errPipe[0]);
    if (!timedOut && WIFEXITED(status))
        result.exitCode = WEXITSTATUS(status);
    EXPECT_FALSE(timedOut) << "kv30-sim did not finish in time";
    return result;
}

// A failure is recorded but does not end the test, and the output is returned either way.
std::string SimKernel::must(const std::vector<std::string>& words) const
{
    const SimResult r = run(words);
    std::string line;
    for (const std::string& w : words)
        line += " " + w;
    EXPECT_EQ(r.exitCode, 0) << "kv30-sim" << line << ": " << r.out << r.err;
    return r.out;
}

// The condition is checked first, so one that already holds succeeds even with a timeout of 0. The
// loop runs for at most 0.05 s at a time and returns after a handled source, so changes made by
// other threads are noticed too.
bool runLoopUntil(const std::function<bool()>& done, double timeoutSeconds)
{
    const CFAbsoluteTime deadline = CFAbsoluteTimeGetCurrent() + timeoutSeconds;
    while (!done()) {
        const CFTimeInterval left = deadline - CFAbsoluteTimeGetCurrent();
        if (left <= 0)
            return false;
        CFRunLoopRunInMode(kCFRunLoopDefaultMode, left < 0.05 ? left : 0.05, true);
    }
    return true;
}

// Two upper-case digits per byte with no separator: the bytes 10 and 255 give "0AFF". A size of 0
// gives an empty string.
std::string hexBytes(const void* data, size_t size)
{
    std::string s;
    char two[3];
    for (size_t i = 0; i < size; ++i) {
        std::snprintf(two, sizeof two, "%02X", static_cast<const unsigned char*>(data)[i]);
        s += two;
    }
    return s;
}
