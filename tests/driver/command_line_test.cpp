// kv30d's command line: --help and --version answered, any other argument
// refused with one line naming it and status 2, before any socket is served.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <sys/wait.h>

namespace {

struct Outcome {
  // Stays -1 when the shell did not exit normally. A run that exceeds its 10 seconds gives the
  // status of timeout, 124, so it matches none of the expected values.
  int status = -1;
  std::string out, err;
};

// Runs kv30d with args, bounded, standard output and error kept apart.
Outcome run(const std::vector<std::string>& args, const std::string& dir) {
  std::string command = "timeout 10 '" KV30D "'";
  // Single quotes keep the shell from splitting or expanding an argument, so an argument may not
  // contain one itself.
  for (const std::string& a : args) command += " '" + a + "'";
  command += " >'" + dir + "/out' 2>'" + dir + "/err'";
  Outcome r;
  int raw = std::system(command.c_str());
  r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  for (auto [file, text] : {std::pair{"/out", &r.out}, std::pair{"/err", &r.err}}) {
    if (FILE* f = std::fopen((dir + file).c_str(), "r")) {
      std::array<char, 4096> buffer;
      size_t n;
      while ((n = std::fread(buffer.data(), 1, buffer.size(), f)) > 0) text->append(buffer.data(), n);
      std::fclose(f);
    }
  }
  return r;
}

TEST(Kv30dCommandLine, AnswersHelpAndVersionAndRefusesAnythingElseInOneLine) {
  char tmpl[] = "/tmp/kv30d-cmdline-XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  const std::string dir = tmpl;
  // Nothing here creates the run folder, so its absence at the end shows that kv30d did not get as
  // far as preparing a socket.
  const std::string socket = dir + "/run/kernel.sock";

  Outcome help = run({"--help"}, dir);
  EXPECT_EQ(help.status, 0);
  // Searching backwards from position 0 can only match at the very start, which makes this a
  // prefix test.
  EXPECT_EQ(help.out.rfind("usage: kv30d ", 0), 0u) << help.out;
  EXPECT_NE(help.out.find("--version"), std::string::npos) << help.out;
  EXPECT_EQ(help.err, "");

  Outcome version = run({"--version"}, dir);
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "kv30d 2.10\n") << "the driver version the updater reads";
  EXPECT_EQ(version.err, "");

  struct Refused {
    std::vector<std::string> args;
    // Text the error line must contain: the offending word in quotes, or the bare option when its
    // value is missing.
    std::string named;
  } refused[] = {
      {{"--bogus"}, "\"--bogus\""},
      {{"--socket", socket, "extra"}, "\"extra\""},
      {{"--socket"}, "--socket"},
      {{"-h"}, "\"-h\""},
  };
  for (const Refused& c : refused) {
    Outcome r = run(c.args, dir);
    SCOPED_TRACE(c.named);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find(c.named), std::string::npos) << r.err;
    // The first newline must be the last character. Empty text would pass here, since both sides
    // become npos, so the check above is what demands a message.
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "one line: " << r.err;
  }
  struct stat st {};
  EXPECT_NE(::stat((dir + "/run").c_str(), &st), 0) << "no socket folder was made";
  std::string rm = "rm -rf '" + dir + "'";
  EXPECT_EQ(std::system(rm.c_str()), 0);
}

}  // namespace
