#include <IOKit/IOKitLib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "IOKitFixture.h"
#include "support/OutputCapture.h"

using namespace iokittest;

namespace {

class IOKitMatching : public ::testing::Test {
 protected:
  SimKernel sim{SimKernel::Start::Later};
};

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
  for (const Case& c : cases) {
    std::vector<io_service_t> names = matchingNow(c.matching);
    EXPECT_EQ(names.size(), c.expected) << c.what;
    releaseAll(names);
  }
}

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
  kv30test::OutputCapture stderrLines(STDERR_FILENO);
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(matchingNow(IOServiceMatching(kDriverClass)).empty());
  {
    Port port;  // its reader keeps trying meanwhile
    MatchRecord record;
    port.add(kIOPublishNotification, IOServiceMatching(kDriverClass), record);
    runLoopUntil([] { return false; }, 1.0);
  }
  std::string err = stderrLines.text();
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  EXPECT_NE(err.find(sim.socketPath()), std::string::npos) << err;
  EXPECT_NE(err.find("kv30-sim start"), std::string::npos) << err;
  EXPECT_NE(err.find("kv30d"), std::string::npos) << err;
}

// The default socket folder made unsafe beforehand: nothing matches, and the
// reason is told once however often the stand-in tries.
TEST(IOKitSocketFolder, AnUnsafeFolderIsToldOnceOnStderr) {
  char made[] = "/tmp/iokit-folder-XXXXXX";
  ASSERT_NE(::mkdtemp(made), nullptr);
  const std::string runtime = made;
  std::string savedSocket = std::getenv("KV30_SIM_SOCKET") ? std::getenv("KV30_SIM_SOCKET") : "";
  ::unsetenv("KV30_SIM_SOCKET");
  ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
  const std::string folder = runtime + "/kv30-sim";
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
    kv30test::OutputCapture stderrLines(STDERR_FILENO);
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(matchingNow(IOServiceMatching(kDriverClass)).empty());
    {
      Port port;  // its reader keeps trying meanwhile
      MatchRecord record;
      port.add(kIOPublishNotification, IOServiceMatching(kDriverClass), record);
      runLoopUntil([] { return false; }, 1.5);
    }
    std::string err = stderrLines.text();
    EXPECT_NE(err.find(c.why), std::string::npos) << err;
    EXPECT_NE(err.find(folder), std::string::npos) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    ::unlink(folder.c_str());
    ::rmdir(folder.c_str());
    ::rmdir((folder + ".real").c_str());
    matchingNow(IOServiceMatching(kDriverClass));  // seen gone, so the next one is told again
  }
  ::rmdir(runtime.c_str());
  ::unsetenv("XDG_RUNTIME_DIR");
  if (!savedSocket.empty()) ::setenv("KV30_SIM_SOCKET", savedSocket.c_str(), 1);
}

TEST_F(IOKitMatching, BadDictionariesAreRefusedAndStillConsumed) {
  ASSERT_TRUE(sim.start());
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
  CFMutableDictionaryRef noClass = CFDictionaryCreateMutable(
      nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
  int64_t big = int64_t{1} << 40;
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
    CFRetain(c.matching);
    CFRetain(c.matching);
    CFIndex before = CFGetRetainCount(c.matching);
    io_iterator_t iterator = 1234;
    EXPECT_EQ(IOServiceGetMatchingServices(kIOMasterPortDefault, c.matching, &iterator), c.expected)
        << c.what;
    EXPECT_EQ(iterator, 0u) << c.what;
    EXPECT_EQ(CFGetRetainCount(c.matching), before - 1) << c.what << ": one reference consumed";
    iterator = 1234;
    EXPECT_EQ(IOServiceAddMatchingNotification(port.get(), kIOPublishNotification, c.matching, recordMatches,
                                               nullptr, &iterator),
              c.expected)
        << c.what << " as a notification";
    EXPECT_EQ(iterator, 0u) << c.what;
    EXPECT_EQ(CFGetRetainCount(c.matching), before - 2) << c.what << ": one reference consumed";
    CFRelease(c.matching);
  }
  EXPECT_EQ(IOServiceMatching(std::string(200, 'c').c_str()), nullptr);
  EXPECT_EQ(IOServiceGetMatchingServices(kIOMasterPortDefault, nullptr, nullptr), kIOReturnBadArgument);
}

}  // namespace
