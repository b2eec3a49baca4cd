// kv30d started by the service manager: it serves on the socket it is
// passed, leaves the socket file to the manager, and refuses a socket whose
// folder others may enter. No device is needed for that.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <string>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <kv30/Client.h>

#include "support/TempDir.h"
#include "support/Wait.h"

namespace {

using kv30test::Seconds;
using kv30test::waitUntil;

class ActivatedKv30d : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(dir_.path().empty()); }
  void TearDown() override {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }

  // Binds and listens as the manager does, then starts kv30d with the socket
  // as descriptor 3 and nothing else telling it where to serve.
  void startActivated(mode_t folderMode) {
    ASSERT_EQ(::mkdir(folder_.c_str(), 0700), 0);
    ASSERT_EQ(::chmod(folder_.c_str(), folderMode), 0);
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", socket_.c_str());
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(fd, 8), 0);
    std::string log = dir_.path() + "/stderr";
    std::string elsewhere = dir_.path() + "/elsewhere/kernel.sock";
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(fd, 3);
      int err = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      ::dup2(err, 2);
      ::setenv("LISTEN_PID", std::to_string(::getpid()).c_str(), 1);
      ::setenv("LISTEN_FDS", "1", 1);
      ::setenv("KV30_SIM_SOCKET", elsewhere.c_str(), 1);
      ::execl(KV30D, KV30D, static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(fd);
  }

  // The exit status once kv30d has gone by itself, or -1 while it runs.
  int exitStatus(Seconds bound) {
    int status = 0;
    bool gone = waitUntil([&] { return ::waitpid(pid_, &status, WNOHANG) == pid_; }, bound);
    if (!gone) return -1;
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

  std::string stderrText() const {
    std::ifstream in(dir_.path() + "/stderr");
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  kv30test::TempDir dir_{"kv30d-act"};
  std::string folder_ = dir_.path() + "/run";
  std::string socket_ = folder_ + "/kernel.sock";
  pid_t pid_ = -1;
};

TEST_F(ActivatedKv30d, ServesOnThePassedSocketAndLeavesItsFileToTheManager) {
  startActivated(0700);
  kv30::wire::Client client;
  ASSERT_EQ(client.connect(socket_, 5000), "") << stderrText();
  auto answer = client.control({"list"});
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->exitCode, 0) << answer->err;
  struct stat st {};
  EXPECT_NE(::stat((dir_.path() + "/elsewhere").c_str(), &st), 0) << "the variable's socket is not made";

  client.disconnect();
  ::kill(pid_, SIGTERM);
  EXPECT_EQ(exitStatus(Seconds(10)), 0) << stderrText();
  EXPECT_EQ(::lstat(socket_.c_str(), &st), 0) << "the socket file is the manager's";
}

TEST_F(ActivatedKv30d, RefusesAPassedSocketInAFolderOthersMayEnter) {
  startActivated(0755);
  EXPECT_EQ(exitStatus(Seconds(10)), 1);
  EXPECT_NE(stderrText().find(folder_), std::string::npos) << stderrText();
  kv30::wire::Client client;
  EXPECT_NE(client.connect(socket_, 500), "") << "nobody said hello";
}

}  // namespace
