// The main bundle around a copy of a small probe program laid out in a
// temporary X.app, and file streams read in pieces.
#include <CoreFoundation/CoreFoundation.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Checks resource lookup from outside the process and file streams from inside it. The main bundle
// depends on where the running executable lies, so the bundle tests build a folder tree in a
// TempDir, copy the probe program into it, run it through a shell and compare its output lines
// with a table. The stream tests call CFReadStream directly on a file in a TempDir or on a path
// that does not exist. A TempDir deletes its whole tree when it goes out of scope, so it has to
// outlive each use of its paths.
class TempDir {
 public:
  TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "cf-test-XXXXXX").string();
    // mkdtemp replaces the X's in place, hence the writable string, which afterwards holds the
    // real path. If it fails, the throw leaves no object behind, so the destructor never runs
    // remove_all.
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp");
    mPath = tmpl;
  }
  ~TempDir() { fs::remove_all(mPath); }
  const fs::path& path() const { return mPath; }

 private:
  fs::path mPath;
};

// The stream is a temporary, closed at the end of its statement, so the bytes are in the file
// before the caller starts a probe or opens it.
void writeFile(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

// Runs the probe (killed after 10 s) and returns its lines.
std::vector<std::string> probe(const fs::path& exe, const std::vector<std::string>& args) {
  std::string cmd = "timeout 10 '" + exe.string() + "'";
  // The quotes keep an empty argument as an argument; without them the shell would drop it and
  // shift the triples that follow.
  for (const auto& a : args) cmd += " '" + a + "'";
  FILE* out = popen(cmd.c_str(), "r");
  std::vector<std::string> lines;
  char line[4096];
  while (out && fgets(line, sizeof line, out)) {
    std::string l(line);
    if (!l.empty() && l.back() == '\n') l.pop_back();
    lines.push_back(l);
  }
  if (out) {
    // A probe that crashes or is cut off by timeout gives a nonzero status and fails here, even if
    // its lines look right.
    EXPECT_EQ(0, pclose(out));
  }
  return lines;
}

// A copy rather than a link, so that the executable really lies in the tree under test. copy_file
// throws if the target exists, so a path can be installed once per TempDir.
fs::path installProbe(const fs::path& exe) {
  fs::create_directories(exe.parent_path());
  fs::copy_file(CF_BUNDLE_PROBE, exe);
  return exe;
}

}  // namespace

TEST(CFBundle, FindsResourcesOfTheAppAroundTheExecutable) {
  TempDir tmp;
  fs::path app = tmp.path() / "Probe.app";
  fs::path res = app / "Contents/Resources";
  writeFile(res / "FWMERILOLogo.png", "png");
  writeFile(res / "kv30_v101.bin", "bin");
  writeFile(res / "sub/inner.txt", "txt");
  writeFile(res / "plain", "x");
  // This file does exist at Resources/../secret.png, so a null for the climbing cases means the
  // lookup refused, not that nothing was there.
  writeFile(app / "Contents/secret.png", "outside");
  fs::path exe = installProbe(app / "Contents/MacOS/Probe");

  struct Case {
    const char *name, *type, *sub;
    std::string found;  // below Resources, or "" for null
  } cases[] = {
      {"FWMERILOLogo", "png", "", "FWMERILOLogo.png"},
      {"kv30_v101", "bin", "", "kv30_v101.bin"},
      {"inner", "txt", "sub", "sub/inner.txt"},
      {"plain", "", "", "plain"},
      {"kv30_v101", "png", "", ""},   // wrong type
      {"missing", "png", "", ""},
      {"inner", "txt", "", ""},       // not in the top folder
      {"../secret", "png", "", ""},   // would climb out of Resources
      {"secret", "png", "..", ""},
  };
  std::vector<std::string> args;
  // One run answers the whole table: three arguments a case, one output line a case, in the same
  // order, so lines[i] belongs to cases[i].
  for (const Case& c : cases) args.insert(args.end(), {c.name, c.type, c.sub});
  std::vector<std::string> lines = probe(exe, args);
  ASSERT_EQ(std::size(cases), lines.size());
  for (size_t i = 0; i < lines.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    // canonical resolves links in the temporary folder's own path, the form the bundle is expected
    // to print.
    EXPECT_EQ(cases[i].found.empty() ? "null" : fs::canonical(res / cases[i].found).string(), lines[i]);
  }
}

TEST(CFBundle, WithoutAnAppAroundItFindsNothing) {
  TempDir tmp;
  // Resources beside the executable, but not in the X.app/Contents/MacOS shape.
  writeFile(tmp.path() / "Probe.app/Resources/FWMERILOLogo.png", "png");
  writeFile(tmp.path() / "Contents/Resources/FWMERILOLogo.png", "png");
  // Each layout misses a part: the first has the .app but no Contents/MacOS, the second has
  // Contents/MacOS but its outer folder does not end in .app.
  for (fs::path exe : {tmp.path() / "Probe.app/Probe", tmp.path() / "Contents/MacOS/Probe"}) {
    SCOPED_TRACE(exe);
    installProbe(exe);
    EXPECT_EQ(std::vector<std::string>{"null"}, probe(exe, {"FWMERILOLogo", "png", ""}));
  }
}

TEST(CFReadStream, ReadsAFileInPiecesToItsEnd) {
  TempDir tmp;
  std::string content;
  for (int i = 0; i < 100; ++i) content += char('a' + i % 26);
  writeFile(tmp.path() / "data", content);
  CFStringRef path = CFStringCreateWithCString(kCFAllocatorDefault, (tmp.path() / "data").c_str(),
                                               kCFStringEncodingUTF8);
  CFURLRef url = CFURLCreateWithFileSystemPath(kCFAllocatorDefault, path, kCFURLPOSIXPathStyle, false);
  CFReadStreamRef stream = CFReadStreamCreateWithFile(kCFAllocatorDefault, url);
  // 100 bytes do not divide by 7: with full reads there are 14 pieces and a rest of 2, so the last
  // read is a short one.
  UInt8 piece[7];
  EXPECT_EQ(-1, CFReadStreamRead(stream, piece, sizeof piece)) << "read before open";
  ASSERT_TRUE(CFReadStreamOpen(stream));
  std::string got;
  CFIndex n;
  while ((n = CFReadStreamRead(stream, piece, sizeof piece)) > 0) {
    EXPECT_LE(n, CFIndex(sizeof piece));
    got.append(reinterpret_cast<char*>(piece), n);
  }
  // The loop ends on 0 and on -1 alike; this tells the end of the file from an error.
  EXPECT_EQ(0, n);
  EXPECT_EQ(content, got);
  CFReadStreamClose(stream);
  EXPECT_EQ(-1, CFReadStreamRead(stream, piece, sizeof piece)) << "read after close";
  for (CFTypeRef r : {CFTypeRef(stream), CFTypeRef(url), CFTypeRef(path)}) CFRelease(r);
}

TEST(CFReadStream, MissingFileDoesNotOpen) {
  CFURLRef url = CFURLCreateWithFileSystemPath(kCFAllocatorDefault, CFSTR("/nonexistent/kv30/file"),
                                               kCFURLPOSIXPathStyle, false);
  CFReadStreamRef stream = CFReadStreamCreateWithFile(kCFAllocatorDefault, url);
  // Creating the stream succeeds without the file; the failure shows at open, and reads then fail
  // as on a stream never opened.
  ASSERT_NE(nullptr, stream);
  EXPECT_FALSE(CFReadStreamOpen(stream));
  UInt8 b[4];
  EXPECT_EQ(-1, CFReadStreamRead(stream, b, sizeof b));
  CFReadStreamClose(stream);
  CFRelease(stream);
  CFRelease(url);
}
