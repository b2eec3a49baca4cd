/*
 * Looks services up by class and properties, and checks what the client does when there is no
 * daemon, when the socket's folder or the daemon belongs to the wrong user, and when the matching
 * dictionary is bad. Most lookups go through matchingNow(); the tests without a usable daemon also
 * arm a notification and capture stderr, since one line there is what a person gets to see. The
 * folder and peer tests build their own sockets with plain system calls, because the simulated
 * daemon would not create such conditions. Some cases need root and are skipped otherwise.
 */
#include <IOKit/IOKitLib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include "IOKitFixture.h"
#include "support/OutputCapture.h"

using namespace iokittest;

namespace {

// What the stand-in says on stderr while, for `seconds`, it looks for
// services and a notification waits for one, with no kernel it may use.
std::string stderrWhileNoKernel(double seconds) {
  kv30test::OutputCapture stderrLines(STDERR_FILENO);
  // Three lookups and then a waiting notification take two different ways to the missing kernel,
  // so a message printed once per attempt or once per way would show up as extra lines.
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(matchingNow(IOServiceMatching(kDriverClass)).empty());
  {
    Port port;  // its reader keeps trying meanwhile
    MatchRecord record;
    port.add(kIOPublishNotification, IOServiceMatching(kDriverClass), record);
    // The condition is never true, so the run loop runs for the full time.
    runLoopUntil([] { return false; }, seconds);
  }
  return stderrLines.text();
}

// With Start::Later no daemon runs until a test calls start(), so the same fixture also serves the
// tests that need the daemon to be absent.
class IOKitMatching : public ::testing::Test {
 protected:
  SimKernel sim{SimKernel::Start::Later};
};

// Two devices of different models are plugged. Both count for the driver class and its subclass,
// while the search by product finds one of them.
TEST_F(IOKitMatching, FindsServicesByClassSubclassAndProperties) {
  ASSERT_TRUE(sim.start());
  ASSERT_NE(sim.plug(), 0u);
  ASSERT_NE(sim.plug({"--model", "KV-41"}), 0u);
  struct Case {
    const char* what;
    CFMutableDictionaryRef matching;
    size_t expected;
  } cases[] = {
      {"driver class", IOServiceMatching(kDriverClass), 2},
      {"its Tiger subclass", IOServiceMatching(kTigerClass), 2},
      {"USB device of one product", usbMatching(kVendor, kKV30), 1},
      {"another vendor", usbMatching(0x1234, kKV30), 0},
      {"a product not plugged", usbMatching(kVendor, 0x0203), 0},
      {"a class nobody has", IOServiceMatching("IOSomethingElse"), 0},
  };
  // Each dictionary is good for one lookup, since the lookup consumes a reference to it.
  for (const Case& c : cases) {
    std::vector<io_service_t> names = matchingNow(c.matching);
    EXPECT_EQ(names.size(), c.expected) << c.what;
    releaseAll(names);
  }
}

// Two lookups by different classes reach the same service and give the same name, each with a
// reference of its own. releaseAll(first) drops one, the first release below drops the other, and
// the next finds the name gone.
TEST_F(IOKitMatching, SameServiceKeepsItsNameWhileHeld) {
  ASSERT_TRUE(sim.start());
  ASSERT_NE(sim.plug(), 0u);
  std::vector<io_service_t> first = matchingNow(IOServiceMatching(kDriverClass));
  std::vector<io_service_t> second = matchingNow(IOServiceMatching(kTigerClass));
  ASSERT_EQ(first.size(), 1u);
  ASSERT_EQ(second.size(), 1u);
  EXPECT_EQ(first[0], second[0]);
  releaseAll(first);
  EXPECT_EQ(IOObjectRelease(second[0]), kIOReturnSuccess);
  EXPECT_EQ(IOObjectRelease(second[0]), kIOReturnBadArgument) << "released one time too many";
}

// A missing daemon is an empty result and not an error: the lookup succeeds and the iterator has
// nothing in it.
TEST_F(IOKitMatching, WithoutDaemonNothingMatches) {
  io_iterator_t iterator = 0;
  ASSERT_EQ(IOServiceGetMatchingServices(kIOMasterPortDefault, IOServiceMatching(kDriverClass),
                                         &iterator),
            kIOReturnSuccess);
  EXPECT_EQ(IOIteratorNext(iterator), 0u);
  IOObjectRelease(iterator);
}

// No kernel at all: a person is told once which socket the updater waits on
// and what would serve it, however often the stand-in tries again.
TEST_F(IOKitMatching, NoKernelIsToldOnceWithTheSocketAndWhatServesIt) {
  std::string err = stderrWhileNoKernel(1.0);
  // One newline means one line, although several attempts were made during that second.
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  EXPECT_NE(err.find(sim.socketPath()), std::string::npos) << err;
  EXPECT_NE(err.find("kv30-sim start"), std::string::npos) << err;
  EXPECT_NE(err.find("kv30d"), std::string::npos) << err;
}

// A socket listening at path, never accepting: its backlog shows whether
// anyone connected.
struct Listener {
  int fd = -1;
  // If bind() or listen() fails, fd is left at -1, which the test checks before it relies on the
  // listener.
  explicit Listener(const std::string& path) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
    fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 8) != 0) {
      ::close(fd);
      fd = -1;
    }
  }
  ~Listener() {
    if (fd >= 0) ::close(fd);
  }
  // A listening socket polls readable while a connection waits to be accepted. Nothing here
  // accepts, so a connection made at some earlier moment is still seen; the zero timeout makes
  // this a plain look without waiting.
  bool someoneConnected() const {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, 0) == 1;
  }
};

// The default socket folder made unsafe beforehand: nothing matches, the
// reason is told once however often the stand-in tries, and a socket that
// listens there is never reached.
TEST(IOKitSocketFolder, AnUnsafeFolderIsToldOnceOnStderr) {
  // A writable array, because mkdtemp() puts the real name in place of the X's.
  char made[] = "/tmp/iokit-folder-XXXXXX";
  ASSERT_NE(::mkdtemp(made), nullptr);
  const std::string runtime = made;
  // Copied into a string before the variable is unset, as the pointer from getenv() need not stay
  // valid after that. With the variable gone, the client falls back to the folder under
  // XDG_RUNTIME_DIR that this test prepares.
  std::string savedSocket = std::getenv("KV30_SIM_SOCKET") ? std::getenv("KV30_SIM_SOCKET") : "";
  ::unsetenv("KV30_SIM_SOCKET");
  ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
  const std::string folder = runtime + "/kv30-sim";
  // make() turns the folder's path into one kind of unsafe folder, and why is the phrase the
  // message must contain for it.
  struct Case {
    const char* name;
    const char* why;
    bool needsRoot;
    void (*make)(const std::string& folder);
  } cases[] = {
      {"open to others", "open to other users", false,
       [](const std::string& f) {
         ::mkdir(f.c_str(), 0700);
         ::chmod(f.c_str(), 0755);
       }},
      {"open to the group", "open to other users", false,
       [](const std::string& f) {
         ::mkdir(f.c_str(), 0700);
         ::chmod(f.c_str(), 0770);
       }},
      {"a symlink", "not a directory", false,
       [](const std::string& f) {
         ::mkdir((f + ".real").c_str(), 0700);
         (void)!::symlink((f + ".real").c_str(), f.c_str());
       }},
      {"a file", "not a directory", false, [](const std::string& f) { ::close(::creat(f.c_str(), 0600)); }},
      {"another user's", "belongs to another user", true,
       [](const std::string& f) {
         ::mkdir(f.c_str(), 0700);
         (void)!::chown(f.c_str(), 65534, 65534);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.needsRoot && ::getuid() != 0) {
      std::printf("skipped (needs root to act as another user): %s\n", c.name);
      continue;
    }
    c.make(folder);
    struct stat st;
    // stat() follows links, so the symlink case counts as a folder too and gets a listener behind
    // the link. The plain file gets none, since no socket can be placed in it.
    bool isFolder = ::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    std::unique_ptr<Listener> listener;
    if (isFolder) listener = std::make_unique<Listener>(folder + "/kernel.sock");
    ASSERT_TRUE(!listener || listener->fd >= 0);
    // The listener is already waiting, so a client that ignored the state of the folder would find
    // something to connect to.
    std::string err = stderrWhileNoKernel(1.5);
    EXPECT_NE(err.find(c.why), std::string::npos) << err;
    EXPECT_NE(err.find(folder), std::string::npos) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_FALSE(listener && listener->someoneConnected()) << "connected through an untrusted folder";
    // The cleanup fits all cases: unlink() removes the folder's path if it is a link or a file,
    // rmdir() if it is a directory, and the call that does not fit just fails. The sockets go
    // first, because rmdir() needs an empty directory.
    listener.reset();
    ::unlink((folder + "/kernel.sock").c_str());
    ::unlink((folder + ".real/kernel.sock").c_str());
    ::unlink(folder.c_str());
    ::rmdir(folder.c_str());
    ::rmdir((folder + ".real").c_str());
    matchingNow(IOServiceMatching(kDriverClass));  // seen gone, so the next one is told again
  }
  ::rmdir(runtime.c_str());
  ::unsetenv("XDG_RUNTIME_DIR");
  if (!savedSocket.empty()) ::setenv("KV30_SIM_SOCKET", savedSocket.c_str(), 1);
}

// A kernel of another user in a folder of one's own: the stand-in connects,
// sees the peer's user, says so once, and says nothing to it. The stand-in's daemon
// reports on a pipe: 'c' for each connection it accepted, 'h' for any byte it
// heard on it, 'd' when it is done with it.
TEST(IOKitPeer, ADaemonOfAnotherUserHearsNothingAndShowsNoDevice) {
  if (::getuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  SimKernel dir{SimKernel::Start::Later};  // a folder of one's own, and
                                           // KV30_SIM_SOCKET into it
  int report[2];
  ASSERT_EQ(::pipe(report), 0);
  // The child leaves only through _exit() or a signal, so it never runs the destructors of objects
  // it shares by copy with the test, such as the one that owns the folder.
  pid_t child = ::fork();
  if (child == 0) {
    ::alarm(30);  // never outlives a test that lost it
    ::close(report[0]);
    // A listener's user is the one that called listen().
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", dir.socketPath().c_str());
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    // The bind comes before setuid(), while the child may still create a file in the private
    // folder, and listen() comes after it, so that the socket counts as the other user's. The 'r'
    // is written last and tells the parent that connecting can work now.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::setuid(65534) != 0 ||
        ::listen(fd, 8) != 0 || ::write(report[1], "r", 1) != 1)
      ::_exit(2);
    for (;;) {
      int c = ::accept(fd, nullptr, nullptr);
      if (c < 0 || ::write(report[1], "c", 1) != 1) ::_exit(3);
      char b;
      pollfd p{c, POLLIN, 0};
      // A client that just closes makes the socket readable too, but read() then returns 0 and no
      // 'h' is reported.
      if (::poll(&p, 1, 2000) == 1 && ::read(c, &b, 1) == 1 && ::write(report[1], "h", 1) != 1) ::_exit(4);
      if (::write(report[1], "d", 1) != 1) ::_exit(5);
      ::close(c);
    }
  }
  ::close(report[1]);
  char ready = 0;
  pollfd p{report[0], POLLIN, 0};
  // The parent has closed its copy of the writing end, so a child that dies early ends the read at
  // once instead of using up the five seconds.
  ASSERT_TRUE(::poll(&p, 1, 5000) == 1 && ::read(report[0], &ready, 1) == 1 && ready == 'r');

  kv30test::OutputCapture stderrLines(STDERR_FILENO);
  EXPECT_TRUE(matchingNow(IOServiceMatching(kDriverClass)).empty());
  EXPECT_TRUE(matchingNow(IOServiceMatching(kDriverClass)).empty());
  std::string err = stderrLines.text();
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;  // refused twice, told once
  EXPECT_NE(err.find("runs as another user"), std::string::npos) << err;
  // The daemon's verdict on that connection, within the bound of its own wait.
  std::string heard;
  // Reading stops at the first 'd', the end of the first connection. The 5 seconds allowed per
  // byte are longer than the 2 seconds the child listens for.
  char b;
  while (heard.find('d') == std::string::npos && ::poll(&p, 1, 5000) == 1 && ::read(report[0], &b, 1) == 1) heard += b;
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  ::close(report[0]);
  // Without a 'c' the missing 'h' would prove nothing, as the client might not have connected at
  // all.
  EXPECT_NE(heard.find('c'), std::string::npos) << "the stand-in never tried the daemon";
  EXPECT_EQ(heard.find('h'), std::string::npos) << "the stand-in spoke to a daemon of another user";
}

TEST_F(IOKitMatching, BadDictionariesAreRefusedAndStillConsumed) {
  ASSERT_TRUE(sim.start());
  // Takes over the caller's reference to value. The dictionary retains the key and the value
  // itself, so both are released here and the dictionary is left as their only owner.
  auto set = [](CFMutableDictionaryRef d, const std::string& key, CFTypeRef value) {
    CFStringRef k = CFStringCreateWithCString(nullptr, key.c_str(), kCFStringEncodingUTF8);
    CFDictionarySetValue(d, k, value);
    CFRelease(k);
    CFRelease(value);
    return d;
  };
  auto withValue = [&](const std::string& key, CFTypeRef value) {
    return set(IOServiceMatching("IOUSBDevice"), key, value);
  };
  // Made by hand, because IOServiceMatching() would put a class into it.
  CFMutableDictionaryRef noClass = CFDictionaryCreateMutable(
      nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
  // 2 to the power of 40, so the value needs more than 32 bits.
  int64_t big = int64_t{1} << 40;
  // Nine properties are added on top of the class.
  CFMutableDictionaryRef tooMany = IOServiceMatching("IOUSBDevice");
  for (int i = 0; i < 9; ++i) {
    set(tooMany, "key" + std::to_string(i), CFStringCreateWithCString(nullptr, "x", kCFStringEncodingUTF8));
  }
  struct Case {
    const char* what;
    CFMutableDictionaryRef matching;
    IOReturn expected;
  } cases[] = {
      {"no class", noClass, kIOReturnBadArgument},
      {"number beyond 32 bits", withValue("idVendor", CFNumberCreate(nullptr, kCFNumberSInt64Type, &big)),
       kIOReturnBadArgument},
      {"value of another kind", withValue("idVendor", IOServiceMatching("x")), kIOReturnUnsupported},
      {"key too long for the kernel", withValue(std::string(40, 'k'), CFStringCreateWithCString(nullptr, "x", kCFStringEncodingUTF8)),
       kIOReturnBadArgument},
      {"more properties than the kernel matches", tooMany, kIOReturnBadArgument},
  };
  Port port;
  for (const Case& c : cases) {
    // Two calls follow and each consumes a reference even though it refuses the dictionary. With
    // the two extra ones the count goes from 3 to 2 to 1, so it can still be read after each call,
    // and the CFRelease() at the end of the round drops the last.
    CFRetain(c.matching);
    CFRetain(c.matching);
    CFIndex before = CFGetRetainCount(c.matching);
    io_iterator_t iterator = 1234;
    EXPECT_EQ(IOServiceGetMatchingServices(kIOMasterPortDefault, c.matching, &iterator), c.expected)
        << c.what;
    EXPECT_EQ(iterator, 0u) << c.what;
    EXPECT_EQ(CFGetRetainCount(c.matching), before - 1) << c.what << ": one reference consumed";
    // Set again, so that the second call has to clear the iterator itself.
    iterator = 1234;
    EXPECT_EQ(IOServiceAddMatchingNotification(port.get(), kIOPublishNotification, c.matching, recordMatches,
                                               nullptr, &iterator),
              c.expected)
        << c.what << " as a notification";
    EXPECT_EQ(iterator, 0u) << c.what;
    EXPECT_EQ(CFGetRetainCount(c.matching), before - 2) << c.what << ": one reference consumed";
    CFRelease(c.matching);
  }
  // A class name of 200 characters is refused when the dictionary is made, so no lookup ever sees
  // it.
  EXPECT_EQ(IOServiceMatching(std::string(200, 'c').c_str()), nullptr);
  EXPECT_EQ(IOServiceGetMatchingServices(kIOMasterPortDefault, nullptr, nullptr), kIOReturnBadArgument);
}

}  // namespace
