// The headless front's lines: quoting, the state lines a window writes,
// and the command lines it reads.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <CarbonTesting.h>

#include "Headless.h"

namespace {

using carbon_testing::CommandLine;
using carbon_test::code;

// Quotes and backslashes get a backslash, CR, LF and tab their letter, and other control bytes two
// upper-case hex digits. UTF-8 bytes pass through unchanged.
TEST(HeadlessFormat, QuotesEveryByteThatWouldBreakALine) {
  struct Case {
    std::string text, quoted;
  };
  // The control-byte case gives its length, 3, because a plain literal would end at the NUL and
  // leave that byte untested.
  for (const Case& c : {Case{"", "\"\""}, Case{"plain text", "\"plain text\""}, Case{"a\"b\\c", "\"a\\\"b\\\\c\""},
                        Case{"Reset device failed.\r\nUnplug", "\"Reset device failed.\\r\\nUnplug\""},
                        Case{"t\tx", "\"t\\tx\""}, Case{std::string("\x01\x7f\0", 3), "\"\\x01\\x7F\\x00\""},
                        Case{"\xC3\xA9t\xC3\xA9", "\"\xC3\xA9t\xC3\xA9\""}})
    EXPECT_EQ(carbon_testing::quoted(c.text), c.quoted);
  EXPECT_EQ(carbon_testing::fourCharText(code("push")), "push");
  // This code comes back as a hex number, so a reader of the lines cannot count on four characters
  // for a signature.
  EXPECT_EQ(carbon_testing::fourCharText(0x61203A62), "0x61203A62");
}

// Spaces around a command and a trailing CR are accepted, and empty lines and # notes ask for
// nothing. Anything left over after a complete command makes the line bad.
TEST(HeadlessFormat, ReadsCommandLines) {
  struct Case {
    const char* line;
    CommandLine::Kind kind;
    uint32_t signature;
    int32_t id;
    uint32_t command;
  };
  // An id too large for 32 bits, such as 99999999999, must be refused and not wrapped into some
  // other control's id. Signatures and commands need exactly four characters, so "pus" and "fl"
  // fail.
  for (const Case& c : {Case{"press push:3", CommandLine::Press, code("push"), 3, 0},
                        Case{"  press stxt:-12 \r", CommandLine::Press, code("stxt"), -12, 0},
                        Case{"command flsh", CommandLine::Command, 0, 0, code("flsh")},
                        Case{"close", CommandLine::Close, 0, 0, 0}, Case{"", CommandLine::Nothing, 0, 0, 0},
                        Case{"# note", CommandLine::Nothing, 0, 0, 0}, Case{"press push", CommandLine::Bad, 0, 0, 0},
                        Case{"press push:", CommandLine::Bad, 0, 0, 0}, Case{"press pus:3", CommandLine::Bad, 0, 0, 0},
                        Case{"press push:3x", CommandLine::Bad, 0, 0, 0},
                        Case{"press push:99999999999", CommandLine::Bad, 0, 0, 0},
                        Case{"command fl", CommandLine::Bad, 0, 0, 0}, Case{"close now", CommandLine::Bad, 0, 0, 0},
                        Case{"open", CommandLine::Bad, 0, 0, 0}}) {
    CommandLine cmd = carbon_testing::readCommandLine(c.line);
    EXPECT_EQ(cmd.kind, c.kind) << c.line;
    // The other fields are not checked for a bad line, so nothing may rely on them there. After a
    // wrong kind, comparing them would only add noise.
    if (cmd.kind != c.kind || c.kind == CommandLine::Bad) continue;
    EXPECT_EQ(cmd.signature, c.signature) << c.line;
    EXPECT_EQ(cmd.id, c.id) << c.line;
    EXPECT_EQ(cmd.command, c.command) << c.line;
  }
}

// The title holds quotation marks, written as entities for the XML, so that the state line has to
// escape them.
const char* const kNib =
    "<nib version=\"1\"><window name=\"Main\" title=\"KV &quot;30&quot;\" width=\"100\" height=\"50\">"
    "<control kind=\"text\" signature=\"stxt\" id=\"2\" text=\"Device not detected.\"/>"
    "<control kind=\"progress\" signature=\"prgb\" id=\"4\" minimum=\"0\" maximum=\"96\"/>"
    "<control kind=\"push\" signature=\"push\" id=\"7\" title=\"OK\" hidden=\"true\"/>"
    "<control kind=\"image\" signature=\"imag\" id=\"1\"/>"
    "</window></nib>";

// The expected list is the whole record in order: five lines from the first ShowWindow, one for
// the window and one for each control, then five for the changes that follow.
TEST(HeadlessFront, WritesTheWindowWholeThenEachRealChange) {
  carbon_test::headless();
  WindowRef w = carbon_test::windowFromNib(kNib, "Main");
  ControlRef bar = carbon_test::control(w, "prgb", 4);
  // The value is kept all the same: the bar's first line, written by ShowWindow, says value=5.
  SetControlValue(bar, 5);  // not shown yet: nothing written
  ShowWindow(w);
  ShowWindow(w);  // already shown: nothing more
  SetControlValue(bar, 12);
  SetControlValue(bar, 12);  // unchanged: nothing
  SetControlMaximum(bar, 288);  // the range alone: written
  SetControlMaximum(bar, 288);
  // A hidden control still reports its changes, here as visible=0 enabled=0. The DrawControls
  // after it changes nothing and adds no line.
  DisableControl(carbon_test::control(w, "push", 7));
  DrawControls(w);
  // A change made on another thread must be written too. Joining before the title is set fixes the
  // order of the last two lines.
  std::thread worker([&] {
    // The size 5 counts a, CR, LF, the quotation mark and b, without the closing NUL.
    SetControlData(carbon_test::control(w, "stxt", 2), 0, kControlStaticTextTextTag, 5, "a\r\n\"b");
  });
  worker.join();
  // A Pascal string: the first byte is the length, 3, and the characters follow.
  Str255 title = "\x03" "New";
  SetWTitle(w, title);
  EXPECT_EQ(carbon_test::stateLines(),
            (std::vector<std::string>{
                "window name=\"Main\" title=\"KV \\\"30\\\"\" visible=1",
                "control stxt:2 kind=text visible=1 enabled=1 value=0 min=0 max=0 text=\"Device not detected.\"",
                "control prgb:4 kind=progress visible=1 enabled=1 value=5 min=0 max=96 text=\"\"",
                "control push:7 kind=push visible=0 enabled=1 value=0 min=0 max=0 text=\"OK\"",
                "control imag:1 kind=image visible=1 enabled=1 value=0 min=0 max=0 image=none text=\"\"",
                "control prgb:4 kind=progress visible=1 enabled=1 value=12 min=0 max=96 text=\"\"",
                "control prgb:4 kind=progress visible=1 enabled=1 value=12 min=0 max=288 text=\"\"",
                "control push:7 kind=push visible=0 enabled=0 value=0 min=0 max=0 text=\"OK\"",
                "control stxt:2 kind=text visible=1 enabled=1 value=0 min=0 max=0 text=\"a\\r\\n\\\"b\"",
                "window name=\"Main\" title=\"New\" visible=1",
            }));
}

// A front that goes lets go of both ends it held: the command FIFO has no
// reader left, and the state-line FIFO's reader sees the end.
TEST(HeadlessFront, ClosesWhatItOpenedWhenItGoes) {
  // mkdtemp writes the folder's real name over the X's, so this has to be a writable array and not
  // a pointer to a literal.
  char made[] = "/tmp/carbon-owner-XXXXXX";
  ASSERT_NE(mkdtemp(made), nullptr);
  const std::string in = std::string(made) + "/in", out = std::string(made) + "/out";
  ASSERT_EQ(mkfifo(in.c_str(), 0600), 0);
  ASSERT_EQ(mkfifo(out.c_str(), 0600), 0);
  // The reading end is opened before the front exists, so that a writer finds a reader there.
  // Being non-blocking, this open does not wait for a writer.
  int reader = open(out.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  // Both paths must be in the environment before the front is constructed, as it is given them in
  // no other way.
  setenv("KV30_HEADLESS_IN", in.c_str(), 1);
  setenv("KV30_HEADLESS_OUT", out.c_str(), 1);
  auto front = std::make_unique<carbon_testing::HeadlessFront>();
  // A non-blocking open for writing fails when nobody reads the FIFO, so success here shows that
  // the front has it open. The same probe must fail once the front is gone.
  int writer = open(in.c_str(), O_WRONLY | O_NONBLOCK);
  EXPECT_GE(writer, 0) << "the front reads its FIFO";
  if (writer >= 0) close(writer);
  char byte;
  // On an empty FIFO a non-blocking read gives -1 while some writer has it open, and 0 when none
  // does. That difference tells whether the front still holds its end.
  EXPECT_EQ(read(reader, &byte, 1), -1) << "the front holds the state lines open";
  front.reset();
  EXPECT_EQ(open(in.c_str(), O_WRONLY | O_NONBLOCK), -1) << "the command FIFO is still open";
  EXPECT_EQ(read(reader, &byte, 1), 0) << "the state lines are still open";
  close(reader);
  unlink(in.c_str());
  unlink(out.c_str());
  rmdir(made);
}

// `make run | cat` stopped with Ctrl-C: cat goes first, and the state lines
// and the program's own last lines meet a pipe nobody reads.
TEST(HeadlessFront, AReaderThatWentAwayEndsTheOutputNotTheProgram) {
  int lines[2], printed[2];
  ASSERT_EQ(pipe(lines), 0);
  ASSERT_EQ(pipe(printed), 0);
  // With both reading ends closed before anything is written, each write to these pipes meets
  // EPIPE at once, with no race against a reader.
  close(lines[0]);
  close(printed[0]);
  unsetenv("KV30_HEADLESS_IN");
  // The path names a descriptor this process already has open, so the front writes into the pipe
  // made above.
  setenv("KV30_HEADLESS_OUT", ("/dev/fd/" + std::to_string(lines[1])).c_str(), 1);
  auto front = std::make_unique<carbon_testing::HeadlessFront>();
  WindowRef w = carbon_test::windowFromNib(kNib, "Main");
  // The first call meets the broken pipe and the second comes after the failure. If SIGPIPE still
  // had its default action, the test process would end here.
  front->windowChanged(w);
  front->windowChanged(w);
  // The real stdout is saved and put back before the checks, so that a failure message does not go
  // into the broken pipe.
  int out = dup(STDOUT_FILENO);
  dup2(printed[1], STDOUT_FILENO);
  // A direct write skips the stdio buffer, so the error shows up at this call. It returns EPIPE
  // only because SIGPIPE does not end the process.
  ssize_t n = write(STDOUT_FILENO, "fwupdateUnRegister\n", 19);
  // Saved at once, since the dup2 and close that follow may change errno.
  int error = errno;
  dup2(out, STDOUT_FILENO);
  close(out);
  EXPECT_EQ(n, -1);
  EXPECT_EQ(error, EPIPE);
  close(lines[1]);
  close(printed[1]);
}

// Paths another user could have planted in a shared folder: each refused
// with one line, nothing written to them and nothing read from them.
TEST(HeadlessFront, RefusesPathsAnotherUserCouldPlant) {
  char made[] = "/tmp/carbon-paths-XXXXXX";
  ASSERT_NE(mkdtemp(made), nullptr);
  const std::string dir = made;
  // Giving a file to this user takes root, which is why the cases that do so set needsRoot.
  constexpr uid_t kOther = 65534;
  using Make = void (*)(const std::string& path, const std::string& dir);
  // The mode is set by chmod after creation because the umask could strip the write bit for others
  // from the mode given to open.
  const Make fileOthersMayWrite = [](const std::string& p, const std::string&) {
    close(open(p.c_str(), O_CREAT | O_WRONLY, 0600));
    chmod(p.c_str(), 0602);
  };
  const Make fifoOthersMayWrite = [](const std::string& p, const std::string&) {
    mkfifo(p.c_str(), 0600);
    chmod(p.c_str(), 0666);
  };
  // The mode stays 0600, so the owner is the one thing left to refuse; the message checked for
  // each case then shows which rule was applied.
  const Make fileOfAnotherUser = [](const std::string& p, const std::string&) {
    close(open(p.c_str(), O_CREAT | O_WRONLY, 0600));
    (void)!chown(p.c_str(), kOther, kOther);
  };
  const Make fifoOfAnotherUser = [](const std::string& p, const std::string&) {
    mkfifo(p.c_str(), 0600);
    (void)!chown(p.c_str(), kOther, kOther);
  };
  // The variable is the one that gets the path, why is text the refusal must contain, and make
  // puts the planted thing at the path it is given.
  struct Case {
    const char* name;
    const char* variable;
    const char* why;
    bool needsRoot;
    Make make;
  } cases[] = {
      {"output through a symlink", "KV30_HEADLESS_OUT", "symbolic link", false,
       [](const std::string& p, const std::string& d) { (void)!symlink((d + "/victim").c_str(), p.c_str()); }},
      {"output file others may write", "KV30_HEADLESS_OUT", "writable by other users", false, fileOthersMayWrite},
      {"output FIFO others may write", "KV30_HEADLESS_OUT", "writable by other users", false, fifoOthersMayWrite},
      {"another user's output file", "KV30_HEADLESS_OUT", "belongs to another user", true, fileOfAnotherUser},
      {"input FIFO others may write", "KV30_HEADLESS_IN", "writable by other users", false, fifoOthersMayWrite},
      {"another user's input FIFO", "KV30_HEADLESS_IN", "belongs to another user", true, fifoOfAnotherUser},
      {"another user's input file", "KV30_HEADLESS_IN", "belongs to another user", true, fileOfAnotherUser},
  };
  WindowRef w = carbon_test::windowFromNib(kNib, "Main");
  alarm(20);  // an output FIFO opened by mistake would wait for a reader
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.needsRoot && getuid() != 0) {
      std::printf("skipped (needs root to act as another user): %s\n", c.name);
      continue;
    }
    // Each case that runs gets a path of its own, so leftovers of one cannot change the result of
    // the next.
    std::string path = dir + "/p" + std::to_string(n++);
    c.make(path, dir);
    struct stat before {};
    // stat follows links, and the victim does not exist, so in the symlink case it fails and
    // leaves the struct zeroed. Neither the regular-file check nor the FIFO check below then
    // applies.
    stat(path.c_str(), &before);
    // Both variables are cleared so that one left from an earlier case or test cannot add a second
    // line to the output.
    unsetenv("KV30_HEADLESS_IN");
    unsetenv("KV30_HEADLESS_OUT");
    setenv(c.variable, path.c_str(), 1);
    // The capture surrounds just the constructor, which is where a path is refused.
    testing::internal::CaptureStderr();
    auto front = std::make_unique<carbon_testing::HeadlessFront>();
    std::string err = testing::internal::GetCapturedStderr();
    // Searching backwards from position 0 can match only at the very start, so this tests for a
    // prefix: the message must open with the variable and the path.
    EXPECT_EQ(err.rfind(std::string("Carbon: ") + c.variable + " " + path + ": ", 0), 0u) << err;
    EXPECT_NE(err.find(c.why), std::string::npos) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    // The window is reported even though the output was refused; the checks below then show that
    // nothing reached the path.
    front->windowChanged(w);
    struct stat after {};
    // Opening the link to create a file would have made the victim, so its absence shows that the
    // link was not followed.
    EXPECT_EQ(lstat((dir + "/victim").c_str(), &after), -1) << "written through the link";
    if (S_ISREG(before.st_mode)) {
      stat(path.c_str(), &after);
      EXPECT_EQ(after.st_size, 0) << "written to";
    }
    if (S_ISFIFO(before.st_mode)) {
      // Nobody holds the FIFO open for reading: opening it to write fails.
      int fd = open(path.c_str(), O_WRONLY | O_NONBLOCK);
      EXPECT_LT(fd, 0) << "the front holds the FIFO open";
      if (fd >= 0) close(fd);
    }
    unlink(path.c_str());
    // Normally there is no victim to remove. If a check failed and there is one, this keeps it
    // from failing later cases and lets rmdir find the folder empty.
    unlink((dir + "/victim").c_str());
  }
  // Cancels the pending alarm, which would otherwise end the whole test process during a later
  // test.
  alarm(0);
  rmdir(dir.c_str());

  // A device holds nothing anyone could plant, though others may write it.
  setenv("KV30_HEADLESS_IN", "/dev/null", 1);
  setenv("KV30_HEADLESS_OUT", "/dev/null", 1);
  testing::internal::CaptureStderr();
  { carbon_testing::HeadlessFront devices; }
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

  // A descriptor of the process's own, named through its link, still takes the lines.
  int pipe[2];
  // Non-blocking, so that the read below fails at once, and does not hang, if the front wrote
  // nothing.
  ASSERT_EQ(pipe2(pipe, O_CLOEXEC | O_NONBLOCK), 0);
  unsetenv("KV30_HEADLESS_IN");
  setenv("KV30_HEADLESS_OUT", ("/dev/fd/" + std::to_string(pipe[1])).c_str(), 1);
  testing::internal::CaptureStderr();
  auto front = std::make_unique<carbon_testing::HeadlessFront>();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  front->windowChanged(w);
  // The zeroed buffer and a read of one byte less than its size leave a NUL at the end, so it can
  // be used as a string.
  char line[256] = {};
  EXPECT_GT(read(pipe[0], line, sizeof line - 1), 0);
  EXPECT_EQ(std::string(line).rfind("window name=\"Main\"", 0), 0u) << line;
  close(pipe[0]);
  close(pipe[1]);
}

}  // namespace
