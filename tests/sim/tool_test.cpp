// The control tool and the image tool as a script would run them.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <kv30/Client.h>
#include "sim/device/Image.h"
#include "support/TempDir.h"
#include "support/Wait.h"

namespace kv30sim {
namespace wire = kv30::wire;
using kv30::wire::Frame;
using kv30::wire::Client;
using kv30::wire::resultOf;
namespace {

// code keeps -1 when the program was ended by a signal. No exit status has that value, so a killed
// run matches none of the expected codes.
struct Outcome {
  int code = -1;
  std::string out, err;
};

// Runs a program with a bounded wait; a program that hangs is killed and fails the test.
Outcome run(std::vector<std::string> args, const std::string& socket, int timeoutMs = 20000) {
  // Output and error get a pipe each so that tests can check them apart. The parent closes its
  // write ends after the fork, because a pipe reports its end only once each write end is closed.
  // O_CLOEXEC does the same for the child's original ends at exec, while the dup2 copies on 1 and
  // 2 stay open.
  int out[2], err[2];
  EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
  EXPECT_EQ(::pipe2(err, O_CLOEXEC), 0);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out[1], 1);
    ::dup2(err[1], 2);
    ::setenv("KV30_SIM_SOCKET", socket.c_str(), 1);
    // The pointers lead into args, which lives until the exec. execv wants a null at the end and
    // does no PATH search, so args[0] must be a path. If it fails, _exit leaves without running
    // the test program's exit handlers, and 127 shows up as the exit code.
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(out[1]);
  ::close(err[1]);
  Outcome r;
  // One deadline covers the whole run, so a program that keeps printing can't stretch it.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  int open = 2;
  // Counts the pipes that have not reached their end. A daemon that the program leaves running
  // must let go of its inherited output and error, or this loop waits on it until the deadline.
  while (open > 0) {
    int left = static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count());
    // left is tested first because poll takes a negative timeout as no limit.
    if (left <= 0 || ::poll(fds, 2, left) <= 0) {
      ::kill(pid, SIGKILL);
      ADD_FAILURE() << args[0] << " " << (args.size() > 1 ? args[1] : "") << " did not finish";
      break;
    }
    for (int i = 0; i < 2; ++i) {
      // A hang-up without data must be read too: that read returns 0, and the pipe is closed
      // below.
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP))) continue;
      char buf[4096];
      ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        (i == 0 ? r.out : r.err).append(buf, static_cast<size_t>(n));
      } else {
        ::close(fds[i].fd);
        // poll skips entries with a negative descriptor, so a finished pipe no longer wakes it.
        fds[i].fd = -1;
        --open;
      }
    }
  }
  // Only the early break leaves a pipe open here.
  for (auto& f : fds)
    if (f.fd >= 0) ::close(f.fd);
  int status = 0;
  ::waitpid(pid, &status, 0);
  r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

// A case that acts as another user runs only as root; elsewhere it is named as skipped.
bool runsHere(bool needsRoot, const char* name) {
  if (!needsRoot || ::getuid() == 0) return true;
  std::printf("skipped (needs root to act as another user): %s\n", name);
  return false;
}

// Each test gets a fresh folder with its own socket path, so daemons of different tests can't
// meet. sim hands that path to run, which passes it on in KV30_SIM_SOCKET. The fields are built in
// the order declared, and each needs the one before it: folder, then dir, then socket.
class SimTool : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(dir.empty()); }
  // Never leaves a daemon behind, even when a test failed half way.
  void TearDown() override { stopDaemon(); }
  void stopDaemon() {
    Client c;
    // connect returns an error text, empty on success. Without a connection there is nothing to
    // stop, as after a test that stopped the daemon itself.
    if (!c.connect(socket, 500).empty()) return;
    c.control({"stop"});
    c.disconnect();
    // A stop that was sent is not yet a daemon that has ended, so new probes connect until one
    // fails, for up to five seconds.
    const bool gone = kv30test::waitUntil(
        [&] {
          Client probe;
          return !probe.connect(socket, 100).empty();
        },
        kv30test::Seconds(5));
    if (!gone) ADD_FAILURE() << "daemon still running at " << socket;
  }
  Outcome sim(std::vector<std::string> args) {
    args.insert(args.begin(), KV30_SIM_TOOL);
    return run(args, socket);
  }
  kv30test::TempDir folder{"kv30-sim-tool"};
  std::string dir = folder.path();
  std::string socket = dir + "/k.sock";
};

// Walks one daemon through its life, each step building on the one before. Devices are numbered
// from 1 in the order they are plugged, and the later commands use those numbers. Device 1 has the
// defaults and lists as KV-30, device 2 as KV-41.
TEST_F(SimTool, StartPlugListUnplugStop) {
  Outcome r = sim({"start"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(sim({"start"}).code, 1);  // one daemon per socket
  r = sim({"plug"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "1\n");
  r = sim({"plug", "--product", "0x0201", "--firmware", "1.01", "--serial", "ABC"});
  EXPECT_EQ(r.out, "2\n");
  r = sim({"list"});
  EXPECT_EQ(r.code, 0);
  EXPECT_NE(r.out.find("KV-30"), std::string::npos);
  EXPECT_NE(r.out.find("KV-41"), std::string::npos);
  r = sim({"list", "--json"});
  EXPECT_NE(r.out.find("\"serial\":\"ABC\""), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\"firmware\":\"1.01\""), std::string::npos);

  EXPECT_EQ(sim({"fault", "set", "1", "fail-write", "5"}).code, 0);
  EXPECT_NE(sim({"list"}).out.find("fail-write 5"), std::string::npos);
  EXPECT_EQ(sim({"busy", "1", "on"}).code, 0);
  EXPECT_EQ(sim({"notify", "1", "3"}).code, 0);
  EXPECT_EQ(sim({"trace", "on"}).code, 0);
  EXPECT_EQ(sim({"dump", "1", dir + "/image.bin"}).code, 0);
  std::ifstream f(dir + "/image.bin", std::ios::binary);
  std::vector<char> image((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  EXPECT_EQ(image.size(), kZXFirmwareImageSize);

  EXPECT_EQ(sim({"unplug", "1"}).code, 0);
  // The number goes with its device, so a second unplug is a failed command, 1, and not a usage
  // error, 2.
  r = sim({"unplug", "1"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "kv30-sim: no device 1\n");
  // Device 2 is still plugged but lists as KV-41, so no KV-30 may remain.
  EXPECT_EQ(sim({"list"}).out.find("KV-30"), std::string::npos);
  r = sim({"stop"});
  EXPECT_EQ(r.code, 0) << r.err;
  r = sim({"list"});
  EXPECT_EQ(r.code, 1);
  // The message must name the socket that was tried and both ways to choose another, the variable
  // and the option.
  EXPECT_NE(r.err.find("no simulator running at " + socket), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("KV30_SIM_SOCKET"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("--socket"), std::string::npos) << r.err;
}

// Exit code 2 marks a command line the tool can't accept, 1 a well-formed command that failed. No
// daemon is started here, so list and stop give 1. "10140A" gives 2 because it has six characters
// where a header has eight.
TEST_F(SimTool, UsageAndHelp) {
  struct Case {
    std::vector<std::string> args;
    int code;
  } cases[] = {{{}, 2},
               {{"bogus"}, 2},
               {{"plug", "--model"}, 2},
               {{"plug", "--colour", "red"}, 2},
               {{"unplug"}, 2},
               {{"unplug", "1", "2"}, 2},
               {{"dump", "1"}, 2},
               {{"--socket"}, 2},
               {{"mkimage", "--header", "10140A", "-o", "x"}, 2},
               {{"list"}, 1},
               {{"stop"}, 1},
               {{"--help"}, 0}};
  for (const Case& c : cases) {
    Outcome r = sim(c.args);
    EXPECT_EQ(r.code, c.code) << (c.args.empty() ? "" : c.args[0]) << ": " << r.err;
    // A script that reads the output must get nothing from a failed command; the reason goes to
    // the error stream alone.
    if (c.code != 0) {
      EXPECT_FALSE(r.err.empty());
      EXPECT_TRUE(r.out.empty());
    }
  }
  for (const char* cmd : {"start", "stop", "plug", "unplug", "list", "fault", "busy", "notify", "dump", "trace",
                          "config", "mkimage"}) {
    Outcome r = sim({cmd, "--help"});
    EXPECT_EQ(r.code, 0) << cmd;
    // rfind from position 0 can match only at the very start, so this checks how the text begins.
    EXPECT_EQ(r.out.rfind(std::string("usage: kv30-sim ") + cmd, 0), 0u) << r.out;
  }
}

// Every slot taken by connections that said hello: the tool says the
// simulator is full, not that none runs.
TEST_F(SimTool, AFullSimulatorIsToldAsFull) {
  ASSERT_EQ(sim({"start"}).code, 0);
  std::vector<std::unique_ptr<Client>> held;
  // Connects until the simulator refuses. The cap ends the loop if it never does, and the assert
  // below then fails the test. held keeps the clients alive so that their slots stay taken.
  while (held.size() < 1024) {
    auto c = std::make_unique<Client>();
    if (!c->connect(socket, 2000).empty()) break;
    held.push_back(std::move(c));
  }
  ASSERT_LT(held.size(), 1024u) << "the simulator never refused a connection";
  Outcome r = sim({"list"});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("is full"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("no simulator running"), std::string::npos) << r.err;
  // TearDown has to connect to send its stop, so the slots must be free by then. A refused connect
  // would make stopDaemon return with the daemon still running.
  held.clear();
}

// Mode 0755 lets other users list and enter the socket's folder. start must pass on the reason for
// the refusal, not just fail.
TEST_F(SimTool, StartReportsTheDaemonsRefusal) {
  ASSERT_EQ(::chmod(dir.c_str(), 0755), 0);
  Outcome r = sim({"start"});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("open to other users"), std::string::npos) << r.err;
}

// A stand-in for the daemon in another process: it answers hello and every
// command with "exit 0" and the given bytes, as long as the test lets it.
// With a user id it listens as that user, once its socket is bound.
class FakeDaemon {
 public:
  // The child never returns from serve. The parent waits up to five seconds for one byte, which is
  // written only after listen, so listening means that a client can connect. As the parent has
  // closed its own write end, a child that exits early gives an end of file at once, and listening
  // stays false.
  FakeDaemon(const std::string& path, const std::string& answer, uid_t uid = ::getuid()) {
    int ready[2];
    EXPECT_EQ(::pipe2(ready, O_CLOEXEC), 0);
    pid_ = ::fork();
    if (pid_ == 0) serve(path, answer, uid, ready[1]);
    ::close(ready[1]);
    char c = 0;
    pollfd p{ready[0], POLLIN, 0};
    listening = ::poll(&p, 1, 5000) == 1 && ::read(ready[0], &c, 1) == 1;
    ::close(ready[0]);
  }
  ~FakeDaemon() {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  bool listening = false;

 private:
  [[noreturn]] static void serve(const std::string& path, const std::string& answer, uid_t uid, int ready) {
    ::alarm(30);  // never outlives a test that lost it
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    // The address starts zeroed and the copy leaves the last byte alone, so the path keeps its
    // terminating null.
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) ::_exit(2);
    // The bind comes first because another user could not create a socket in a 0700 folder. The
    // switch comes before listen because Linux records the credentials that a client sees for its
    // peer when listen is called.
    if (uid != ::getuid() && ::setuid(uid) != 0) ::_exit(3);
    if (::listen(fd, 8) != 0 || ::write(ready, "x", 1) != 1) ::_exit(4);
    for (;;) {
      int c = ::accept(fd, nullptr, nullptr);
      wire::Header h;
      std::vector<uint8_t> body;
      // One connection is served at a time. MSG_WAITALL gathers a whole header even if it comes in
      // pieces. A hang-up, a short read or a size above kMaxBody ends the connection, and the size
      // is checked before the buffer grows to it.
      while (::recv(c, &h, sizeof h, MSG_WAITALL) == sizeof h && h.size <= wire::kMaxBody) {
        body.resize(h.size);
        if (h.size && ::recv(c, body.data(), h.size, MSG_WAITALL) != static_cast<ssize_t>(h.size)) break;
        std::vector<uint8_t> out;
        if (h.type == static_cast<uint16_t>(wire::Type::Hello)) {
          wire::HelloReply r{wire::ret::Success, wire::kProtocolVersion, 1, 1};
          wire::appendFrame(out, h.type | wire::kReply, h.id, &r, sizeof r);
        } else {
          // A control reply is a fixed head followed by the answer's bytes, whose count stands in
          // the head.
          std::vector<uint8_t> r(sizeof(wire::ControlReply));
          wire::ControlReply head{wire::ret::Success, 0, static_cast<uint32_t>(answer.size())};
          std::memcpy(r.data(), &head, sizeof head);
          r.insert(r.end(), answer.begin(), answer.end());
          wire::appendFrame(out, h.type | wire::kReply, h.id, r.data(), r.size());
        }
        // MSG_NOSIGNAL turns a send to a client that has left into an error; without it SIGPIPE
        // would end the fake daemon.
        if (::send(c, out.data(), out.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(out.size())) break;
      }
      ::close(c);
    }
  }
  pid_t pid_ = -1;
};

// Each case has one thing wrong and a daemon that answers, so the refusal must come from that one
// thing. dump is the command used because it would leave the fake answer in a file, and the file's
// absence shows that the answer was not taken.
TEST_F(SimTool, TrustsNoDaemonInAStrangeFolderOrOfAnotherUser) {
  struct Case {
    const char* name;
    const char* why;  // in the refusal
    bool needsRoot;
    // The umask can take bits from mkdir's mode, so the cases that need group or other bits set
    // them with chmod.
    std::function<std::string(const std::string&)> folder;  // makes it, returns the socket's folder
  } cases[] = {
      {"open to others", "open to other users", false,
       [](const std::string& d) {
         ::mkdir(d.c_str(), 0700);
         ::chmod(d.c_str(), 0755);
         return d;
       }},
      {"open to the group", "open to other users", false,
       [](const std::string& d) {
         ::mkdir(d.c_str(), 0700);
         ::chmod(d.c_str(), 0750);
         return d;
       }},
      {"a symlink", "not a directory", false,
       [](const std::string& d) {
         ::mkdir((d + ".real").c_str(), 0700);
         // The folder behind the link is private and one's own, so the link alone is the reason
         // for the refusal.
         EXPECT_EQ(::symlink((d + ".real").c_str(), d.c_str()), 0);
         return d;
       }},
      {"another user's", "belongs to another user", true,
       [](const std::string& d) {
         ::mkdir(d.c_str(), 0700);
         EXPECT_EQ(::chown(d.c_str(), 65534, 65534), 0);
         return d;
       }},
      {"a daemon of another user", "runs as another user", true,
       [](const std::string& d) {
         ::mkdir(d.c_str(), 0700);
         // Nothing is wrong with this folder; the fake daemon runs as user 65534 instead, chosen
         // by otherPeer below.
         return d;
       }},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (!runsHere(c.needsRoot, c.name)) continue;
    std::string folder = c.folder(dir + "/f" + std::to_string(n++));
    std::string path = folder + "/k.sock";
    bool otherPeer = std::string(c.why) == "runs as another user";
    FakeDaemon fake(path, "attacker's bytes", otherPeer ? 65534 : ::getuid());
    // Without a listening fake the tool would fail for want of a daemon, and exit code 1 would
    // prove nothing.
    ASSERT_TRUE(fake.listening);
    std::string image = dir + "/dumped.bin";
    Outcome r = run({KV30_SIM_TOOL, "dump", "1", image}, path);
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find(c.why), std::string::npos) << r.err;
    struct stat st;
    EXPECT_NE(::stat(image.c_str(), &st), 0) << "the tool wrote what the fake daemon said";
    ::unlink(image.c_str());
  }
}

// What another user planted where a tool is told to write: a link to one of
// the victim's files, or a file of their own. Neither is written through; a
// link of one's own is replaced by the file, and what it pointed to stays.
TEST_F(SimTool, FilesTheToolsWriteFollowNoPlantedLink) {
  ASSERT_EQ(sim({"start"}).code, 0);
  ASSERT_EQ(sim({"plug"}).code, 0);
  auto read = [](const std::string& p) {
    std::ifstream f(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  };
  const std::string victim = dir + "/victim";
  struct Case {
    const char* name;
    bool needsRoot;
    bool refused;
    std::function<void(const std::string&)> plant;
  } cases[] = {
      {"another user's link to the victim's file", true, true,
       [&](const std::string& p) {
         ASSERT_EQ(::symlink(victim.c_str(), p.c_str()), 0);
         // lchown changes the owner of the link itself; chown would follow it and give away the
         // victim file.
         ASSERT_EQ(::lchown(p.c_str(), 65534, 65534), 0);
       }},
      {"another user's file", true, true,
       [&](const std::string& p) {
         std::ofstream(p) << "theirs";
         ASSERT_EQ(::chown(p.c_str(), 65534, 65534), 0);
       }},
      {"one's own link to the victim's file", false, false,
       [&](const std::string& p) { ASSERT_EQ(::symlink(victim.c_str(), p.c_str()), 0); }},
  };
  // Each command line stops just before its output path, which the loop appends to a copy. dump
  // needs the device plugged above.
  const std::vector<std::vector<std::string>> writers = {
      {KV30_SIM_TOOL, "dump", "1"}, {KV30_SIM_TOOL, "mkimage", "--header", "1014000A", "-o"},
      {KV30_MKIMAGE, "--header", "1014000A", "-o"}};
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (!runsHere(c.needsRoot, c.name)) continue;
    for (std::vector<std::string> args : writers) {
      SCOPED_TRACE(args[1]);
      // Written anew for each writer, so damage done by one can't carry over to the next.
      std::ofstream(victim) << "victim's";
      std::string path = dir + "/planted" + std::to_string(n++);
      c.plant(path);
      // For a planted link this reads through to the victim's text, for a planted file it gives
      // "theirs".
      std::string before = read(path);
      args.push_back(path);
      Outcome r = run(args, socket);
      EXPECT_EQ(read(victim), "victim's") << "written through the link";
      struct stat st {};
      // lstat looks at the path itself, so a link left in place is not taken for the regular file
      // it points to.
      ASSERT_EQ(::lstat(path.c_str(), &st), 0);
      if (c.refused) {
        EXPECT_EQ(r.code, 1);
        // One newline means a single line of explanation, which must name the path. The owner
        // 65534 further down shows that the planted entry was not replaced.
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_NE(r.err.find(path), std::string::npos) << r.err;
        EXPECT_EQ(st.st_uid, 65534u);
        EXPECT_EQ(read(path), before);
      } else {
        EXPECT_EQ(r.code, 0) << r.err;
        EXPECT_TRUE(S_ISREG(st.st_mode));
        // dump writes the bare image of 6144 bytes; mkimage puts the 8 header characters before
        // it, which makes 6152.
        EXPECT_EQ(st.st_size, args[1] == "dump" ? 6144 : 6152);
      }
    }
  }
}

// Both image tools must write the same bytes for the same header, and makeResource, called
// directly, gives the bytes to expect.
TEST_F(SimTool, ImageToolsWriteTheResource) {
  std::string a = dir + "/a.bin", b = dir + "/b.bin";
  ASSERT_EQ(run({KV30_MKIMAGE, "--header", "1014000A", "-o", a}, socket).code, 0);
  ASSERT_EQ(sim({"mkimage", "--header", "1014000A", "-o", b}).code, 0);
  auto read = [](const std::string& p) {
    std::ifstream f(p, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  };
  std::vector<uint8_t> resource = read(a);
  EXPECT_EQ(resource, read(b));
  EXPECT_EQ(resource, makeResource(*parseHeader("1014000A")));
  // Seven characters are no header, which is a usage error, 2. A missing output folder is a
  // failure of a well-formed command, 1.
  EXPECT_EQ(run({KV30_MKIMAGE, "--header", "1014000", "-o", a}, socket).code, 2);
  EXPECT_EQ(run({KV30_MKIMAGE, "--header", "1014000A", "-o", dir + "/none/x.bin"}, socket).code, 1);
}

}  // namespace
}  // namespace kv30sim
