// The test support's own promises that other tests lean on.
#include "support/SimKernel.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace {

std::optional<std::string> socketVariable() {
  const char* value = std::getenv("KV30_SIM_SOCKET");
  return value ? std::optional<std::string>(value) : std::nullopt;
}

// A kernel points the process at its socket for its life only, so a later
// test in the same process reaches its own kernel or none, never a gone one.
TEST(SimKernel, SocketVariableIsGivenBackWhenItGoes) {
  for (const std::optional<std::string>& before : {std::optional<std::string>(), std::optional<std::string>("/x.sock")}) {
    if (before) setenv("KV30_SIM_SOCKET", before->c_str(), 1);
    else unsetenv("KV30_SIM_SOCKET");
    {
      kv30test::SimKernel outer(kv30test::SimKernel::Start::Later);
      EXPECT_EQ(socketVariable(), outer.socketPath());
      {
        kv30test::SimKernel inner(kv30test::SimKernel::Start::Later);
        EXPECT_EQ(socketVariable(), inner.socketPath());
      }
      EXPECT_EQ(socketVariable(), outer.socketPath());
    }
    EXPECT_EQ(socketVariable(), before);
  }
  unsetenv("KV30_SIM_SOCKET");
}

// A test that kills the daemon on purpose has no fault left to clear.
TEST(SimKernel, FaultOutlivingAKilledDaemonFailsNothing) {
  kv30test::SimKernel sim;
  const unsigned device = sim.plug();
  ASSERT_NE(device, 0u);
  std::optional<kv30test::Fault> fault;
  fault.emplace(sim, device, std::vector<std::string>{"fail-write", "5"});
  sim.kill();
  ::testing::TestPartResultArray failures;
  {
    ::testing::ScopedFakeTestPartResultReporter catcher(
        ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &failures);
    fault.reset();
  }
  EXPECT_EQ(failures.size(), 0) << failures.GetTestPartResult(0).message();
}

}  // namespace
