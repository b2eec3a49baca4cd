// The kernel's server on a real socket of each test's own.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <future>
#include <thread>

#include <signal.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include "KernelPeer.h"
#include "support/Wait.h"
#include "kernel/Server.h"

namespace kv30sim::test {
namespace {

// Every folder made here goes when the test program ends.
struct MadeFolders {
  std::vector<std::string> paths;
  ~MadeFolders() {
    std::error_code ignored;
    for (const auto& p : paths) std::filesystem::remove_all(p, ignored);
  }
};

std::string tempDir() {
  static MadeFolders made;
  char tmpl[] = "/tmp/kv30-sim-test-XXXXXX";
  const char* d = ::mkdtemp(tmpl);
  EXPECT_NE(d, nullptr);
  if (d) made.paths.push_back(d);
  return d ? d : "";
}

// A server on its own thread; stopping it is bounded by a watchdog.
class RunningServer {
 public:
  explicit RunningServer(const std::string& path, KernelConfig cfg = {}) : server_(cfg), path_(path) {
    error = server_.listen(path);
    if (error.empty()) done_ = std::async(std::launch::async, [this] { server_.run(); });
  }
  ~RunningServer() { stop(); }
  void stop() {
    if (!done_.valid()) return;
    server_.requestStop();
    if (done_.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
      ADD_FAILURE() << "server did not stop";
      std::abort();
    }
    done_.get();
  }
  bool running() { return done_.valid() && done_.wait_for(std::chrono::seconds(0)) != std::future_status::ready; }
  std::string error;

 private:
  Server server_;
  kv30sim::Simulator simulator_{server_.kernel()};
  std::string path_;
  std::future<void> done_;
};

int rawConnect(const std::string& path) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

TEST(SimServer, ServesEventsAndCallsThenStops) {
  std::string dir = tempDir(), path = dir + "/k.sock";
  RunningServer s(path);
  ASSERT_EQ(s.error, "");
  Client watcher, tool;
  ASSERT_EQ(watcher.connect(path), "");
  ASSERT_EQ(tool.connect(path), "");
  wire::SubscribeRequest sub{wire::Event::Publish, KernelPeer::criteria("ZRKernelDeviceMeriloKV30")};
  auto r = watcher.call(Type::Subscribe, &sub, sizeof sub);
  ASSERT_TRUE(r);
  ASSERT_EQ(resultOf(*r), ret::Success);

  auto plug = tool.control({"plug"});
  ASSERT_TRUE(plug);
  EXPECT_EQ(plug->out, "1\n");
  auto ev = watcher.nextEvent(5000);
  ASSERT_TRUE(ev);
  EXPECT_EQ(KernelPeer::bodyAs<wire::ServiceEventMessage>(*ev).event, wire::Event::Publish);

  // A reply larger than one frame arrives whole.
  auto dump = tool.control({"dump", "1", "x"});
  ASSERT_TRUE(dump);
  EXPECT_EQ(dump->out.size(), kZXFirmwareImageSize);

  auto stop = tool.control({"stop"});
  ASSERT_TRUE(stop);
  EXPECT_EQ(stop->exitCode, 0);
  EXPECT_TRUE(kv30test::waitUntil([&] { return !s.running(); }, kv30test::Seconds(5)));
  struct stat st;
  EXPECT_NE(::lstat(path.c_str(), &st), 0);  // the socket is removed
  // The watcher sees the daemon go.
  EXPECT_FALSE(watcher.nextEvent(5000));
  EXPECT_FALSE(watcher.connected());
}

TEST(SimServer, SocketDirectoryRules) {
  std::string dir = tempDir();
  // A missing directory is made, for the user alone.
  {
    RunningServer s(dir + "/sub/k.sock");
    ASSERT_EQ(s.error, "");
    struct stat st;
    ASSERT_EQ(::stat((dir + "/sub").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    RunningServer twice(dir + "/sub/k.sock");
    EXPECT_NE(twice.error.find("already runs"), std::string::npos);
  }
  // A stale socket file is replaced.
  {
    RunningServer again(dir + "/sub/k.sock");
    EXPECT_EQ(again.error, "");
  }
  // A folder open to others or to the group is refused, and nothing listens
  // there.
  for (mode_t mode : {0755, 0705, 0750, 0770}) {
    SCOPED_TRACE(mode);
    std::string folder = dir + "/open" + std::to_string(mode);
    ::mkdir(folder.c_str(), 0700);
    ::chmod(folder.c_str(), mode);
    RunningServer open(folder + "/k.sock");
    EXPECT_NE(open.error.find("open to other users"), std::string::npos) << open.error;
    struct stat st;
    EXPECT_NE(::lstat((folder + "/k.sock").c_str(), &st), 0) << "a socket was made in an open folder";
  }
}

TEST(SimServer, RefusesPeersOfAnotherUser) {
  if (::getuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  std::string dir = tempDir(), path = dir + "/k.sock";
  RunningServer s(path);
  ASSERT_EQ(s.error, "");
  // Open the way in, so that only the peer check stands between.
  ::chmod(dir.c_str(), 0711);
  ::chmod(path.c_str(), 0666);
  pid_t child = ::fork();
  if (child == 0) {
    // A raw hello: the client library would not trust this folder itself.
    if (::setuid(65534) != 0) ::_exit(3);
    int fd = rawConnect(path);
    if (fd < 0) ::_exit(4);
    std::vector<uint8_t> hello = helloFrame();
    (void)!::send(fd, hello.data(), hello.size(), MSG_NOSIGNAL);
    pollfd p{fd, POLLIN, 0};
    char b[64];
    ::_exit(::poll(&p, 1, 5000) == 1 && ::read(fd, b, sizeof b) <= 0 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "a peer of another user was served";
  ::chmod(dir.c_str(), 0700);
  Client mine;
  EXPECT_EQ(mine.connect(path), "");
}

TEST(SimServer, ThousandsOfConnectionsAndMidCallDisconnects) {
  std::string dir = tempDir(), path = dir + "/k.sock";
  RunningServer s(path);
  ASSERT_EQ(s.error, "");
  Client kept;
  ASSERT_EQ(kept.connect(path), "");
  ASSERT_TRUE(kept.control({"plug"}));
  ASSERT_TRUE(kept.control({"fault", "set", "1", "latency", "30"}));

  // Open and drop them, some mid-frame, some mid-call.
  std::vector<uint8_t> hello = helloFrame();
  for (int i = 0; i < 2000; ++i) {
    int fd = rawConnect(path);
    if (fd < 0) continue;
    if (i % 3 == 1) {
      ssize_t n = ::send(fd, hello.data(), 7, MSG_NOSIGNAL);
      (void)n;
    }
    ::close(fd);
  }
  for (int i = 0; i < 20; ++i) {
    Client c;
    ASSERT_EQ(c.connect(path), "");
    wire::OpenRequest o{2, kZXUserClientType};
    auto r = c.call(Type::Open, &o, sizeof o);
    ASSERT_TRUE(r);
    ZX_Dispatch rec = record(ZXCMD_DriverVersion);
    std::vector<uint8_t> body(sizeof(wire::CallMethodRequest) + sizeof rec);
    wire::CallMethodRequest rq{KernelPeer::bodyAs<wire::OpenReply>(*r).connection, 0, sizeof rec, sizeof rec};
    std::memcpy(body.data(), &rq, sizeof rq);
    std::memcpy(body.data() + sizeof rq, &rec, sizeof rec);
    EXPECT_TRUE(c.send(Type::CallMethod, 99, body.data(), body.size()));
  }  // each goes away before its delayed answer

  // More at once than the cap, all silent at first: as many are closed (the
  // oldest of them, to make room), the rest served.
  std::vector<int> many;
  for (int i = 0; i < 300; ++i) many.push_back(rawConnect(path));
  int closed = 0;
  for (int fd : many) {
    if (fd < 0) {
      ++closed;
      continue;
    }
    ::send(fd, hello.data(), hello.size(), MSG_NOSIGNAL);
    pollfd p{fd, POLLIN, 0};
    char b[64];
    if (::poll(&p, 1, 5000) == 1 && ::read(fd, b, sizeof b) <= 0) ++closed;
  }
  EXPECT_GE(closed, 300 - 256 + 0);
  for (int fd : many)
    if (fd >= 0) ::close(fd);

  auto list = kept.control({"list"});
  ASSERT_TRUE(list);
  EXPECT_NE(list->out.find("KV-30"), std::string::npos);
}

// Whether the daemon closed fd within the bound (data it left unread aside).
bool closedByDaemon(int fd, kv30test::Seconds bound) {
  return kv30test::waitUntil(
      [fd] {
        pollfd p{fd, POLLRDHUP, 0};
        return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR));
      },
      bound);
}

TEST(SimServer, SilentConnectionsAreClosedAndNeverLockOthersOut) {
  std::string dir = tempDir(), path = dir + "/k.sock";
  KernelConfig cfg;
  cfg.maxConnections = 16;
  cfg.helloDeadlineMs = 300;
  RunningServer s(path, cfg);
  ASSERT_EQ(s.error, "");
  std::vector<int> silent;
  for (int i = 0; i < 40; ++i) silent.push_back(rawConnect(path));
  Client late;
  EXPECT_EQ(late.connect(path, 2000), "") << "silent connections took every slot";
  EXPECT_TRUE(closedByDaemon(silent.back(), kv30test::Seconds(5))) << "a connection that never said hello stayed";
  EXPECT_TRUE(late.control({"list"}));
  for (int fd : silent) ::close(fd);
}

// Every slot held by a connection that said hello: the next one hears that
// the kernel is full, not silence, and the kernel goes on serving.
TEST(SimServer, AFullKernelSaysSoToTheConnectionItRefuses) {
  std::string dir = tempDir(), path = dir + "/k.sock";
  KernelConfig cfg;
  cfg.maxConnections = 4;
  cfg.reservedConnections = 1;
  RunningServer s(path, cfg);
  ASSERT_EQ(s.error, "");
  std::vector<std::unique_ptr<Client>> held;
  for (int i = 0; i < 4; ++i) {
    held.push_back(std::make_unique<Client>());
    ASSERT_EQ(held.back()->connect(path, 2000), "");
  }
  for (int i = 0; i < 3; ++i) {
    Client refused;
    EXPECT_NE(refused.connect(path, 2000).find("full"), std::string::npos);
    EXPECT_EQ(refused.refusal(), ret::NoResources);
    EXPECT_FALSE(refused.connected());
  }
  EXPECT_TRUE(held[0]->control({"list"}));
  held.pop_back();
  Client late;
  EXPECT_TRUE(kv30test::waitUntil([&] { return late.connect(path, 2000).empty(); }, kv30test::Seconds(5)));
  EXPECT_EQ(late.refusal(), ret::Success);
}

TEST(SimServer, PeersThatDoNotReadAreDroppedWhenAllQueuesTogetherAreFull) {
  std::string dir = tempDir(), path = dir + "/k.sock";
  KernelConfig cfg;
  cfg.maxTotalQueuedBytes = 512u << 10;
  RunningServer s(path, cfg);
  ASSERT_EQ(s.error, "");
  Client tool;
  ASSERT_EQ(tool.connect(path), "");
  ASSERT_TRUE(tool.control({"plug"}));
  // Each asks for 1.2 MB of images and reads none of them: well within one
  // connection's bound, not within what all may hold.
  std::vector<uint8_t> requests = helloFrame();
  const char words[] = "dump\0" "1\0" "x";
  for (int i = 0; i < 200; ++i)
    wire::appendFrame(requests, static_cast<uint16_t>(Type::Control), 2, words, sizeof words);
  std::vector<int> deaf;
  for (int i = 0; i < 4; ++i) {
    deaf.push_back(rawConnect(path));
    ASSERT_EQ(::send(deaf.back(), requests.data(), requests.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(requests.size()));
  }
  int dropped = 0;
  for (int fd : deaf) dropped += closedByDaemon(fd, kv30test::Seconds(3));
  EXPECT_GE(dropped, 2);
  auto list = tool.control({"list"});
  ASSERT_TRUE(list) << "a reading client was dropped with the deaf ones";
  EXPECT_NE(list->out.find("KV-30"), std::string::npos);
  for (int fd : deaf) ::close(fd);
  // What a client has read counts no more: one that reads may take far more than the bound.
  for (int i = 0; i < 100; ++i) ASSERT_TRUE(tool.control({"dump", "1", "x"})) << "dropped after " << i << " images";
}

// Answers far larger than the socket takes at once reach a reader that
// takes them a little at a time: every one whole, in order, none twice.
TEST(SimServer, ASlowReaderGetsEveryAnswerWholeAndInOrder) {
  std::string dir = tempDir(), path = dir + "/k.sock";
  RunningServer s(path);
  ASSERT_EQ(s.error, "");
  Client tool;
  ASSERT_EQ(tool.connect(path), "");
  ASSERT_TRUE(tool.control({"plug"}));
  auto image = tool.control({"dump", "1", "x"});
  ASSERT_TRUE(image);
  ASSERT_EQ(image->out.size(), 6144u);

  constexpr uint32_t kAnswers = 300;  // about 1.8 MB
  std::vector<uint8_t> requests = helloFrame();
  const char words[] = "dump\0" "1\0" "x";
  for (uint32_t i = 0; i < kAnswers; ++i)
    wire::appendFrame(requests, static_cast<uint16_t>(Type::Control), 100 + i, words, sizeof words);
  int fd = rawConnect(path);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::send(fd, requests.data(), requests.size(), MSG_NOSIGNAL), static_cast<ssize_t>(requests.size()));
  std::vector<uint8_t> in;
  char piece[1000];
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  uint32_t next = 100, answers = 0;
  while (answers < kAnswers && std::chrono::steady_clock::now() < end) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 1000) != 1) continue;
    ssize_t n = ::read(fd, piece, sizeof piece);
    ASSERT_GT(n, 0) << "dropped after " << answers << " answers";
    in.insert(in.end(), piece, piece + n);
    while (in.size() >= sizeof(wire::Header)) {
      wire::Header h;
      std::memcpy(&h, in.data(), sizeof h);
      if (in.size() < sizeof h + h.size) break;
      if (h.id != 1) {  // the hello's reply comes first
        ASSERT_EQ(h.id, next++);
        ASSERT_EQ(h.size, sizeof(wire::ControlReply) + 6144);
        const auto* data = in.data() + sizeof h + sizeof(wire::ControlReply);
        ASSERT_TRUE(std::string(data, data + 6144) == image->out) << "answer " << answers << " is not the image";
        ++answers;
      }
      in.erase(in.begin(), in.begin() + sizeof h + h.size);
    }
  }
  EXPECT_EQ(answers, kAnswers);
  ::close(fd);
}

// A daemon out of descriptors refuses no one for good: once they are freed
// it serves again. What it costs while it waits is measured in
// bench/sim (sim_idle_bench).
TEST(SimServer, OutOfDescriptorsTheDaemonServesAgainWhenFreed) {
  std::string dir = tempDir(), path = dir + "/k.sock";
  pid_t daemon = ::fork();
  if (daemon == 0) {
    rlimit few{16, 16};
    ::setrlimit(RLIMIT_NOFILE, &few);
    ::execl(KV30_SIMD, KV30_SIMD, "--socket", path.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ASSERT_GT(daemon, 0);
  Client first;
  ASSERT_TRUE(kv30test::waitUntil([&] { return first.connect(path, 200).empty(); }, kv30test::Seconds(5)));
  std::vector<int> held;
  std::vector<uint8_t> hello = helloFrame();
  for (int i = 0; i < 30; ++i) {
    held.push_back(rawConnect(path));
    ::send(held.back(), hello.data(), hello.size(), MSG_NOSIGNAL);
  }
  Client refused;
  EXPECT_NE(refused.connect(path, 500), "") << "the daemon had descriptors left";
  for (int fd : held) ::close(fd);
  Client after;
  EXPECT_EQ(after.connect(path, 5000), "");
  EXPECT_TRUE(after.control({"list"}));
  ::kill(daemon, SIGTERM);
  ::waitpid(daemon, nullptr, 0);
}

}  // namespace
}  // namespace kv30sim::test
