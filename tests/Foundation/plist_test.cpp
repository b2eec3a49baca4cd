// Reading the driver's property list: XML and binary files, and every way
// a file can fail to be a dictionary of strings.
#include <Foundation/Foundation.h>
#include <gtest/gtest.h>
#include <plist/plist.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

const std::string kXml =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
    "<plist version=\"1.0\"><dict>\n"
    "  <key>ZXModuleVersionString</key><string>2.14.7</string>\n"
    "  <key>Build</key><integer>42</integer>\n"
    "  <key>Name</key><string>caf\xC3\xA9</string>\n"
    "  <key>Nested</key><dict><key>Inner</key><string>deep</string></dict>\n"
    "</dict></plist>\n";

std::string toBinary(const std::string& xml) {
  plist_t root = nullptr;
  plist_from_xml(xml.data(), uint32_t(xml.size()), &root);
  char* bin = nullptr;
  uint32_t length = 0;
  plist_to_bin(root, &bin, &length);
  std::string out(bin, length);
  free(bin);
  plist_free(root);
  return out;
}

class NSDictionaryFile : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "ns-test-XXXXXX").string();
    ASSERT_NE(nullptr, mkdtemp(tmpl.data()));
    mDir = tmpl;
  }
  void TearDown() override { fs::remove_all(mDir); }

  std::string write(const std::string& name, const std::string& bytes) {
    fs::path p = mDir / name;
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
    return p.string();
  }

  fs::path mDir;
};

std::string versionOf(const std::shared_ptr<const NSDictionary>& d) {
  char buf[256] = {};
  auto v = d ? d->objectForKey("ZXModuleVersionString") : nullptr;
  return v && v->getCString(buf, sizeof buf, NSASCIIStringEncoding) ? buf : "(nil)";
}

}  // namespace

TEST_F(NSDictionaryFile, ReadsXmlAndBinary) {
  for (const auto& [name, bytes] : {std::pair{"Info.plist", kXml}, std::pair{"Info.bplist", toBinary(kXml)}}) {
    SCOPED_TRACE(name);
    auto dict = NSDictionary::dictionaryWithContentsOfFile(NSString::stringWithCString(write(name, bytes).c_str()));
    ASSERT_NE(nullptr, dict);
    EXPECT_EQ(4u, dict->count());
    EXPECT_EQ("2.14.7", versionOf(dict));
    auto nested = std::dynamic_pointer_cast<const NSDictionary>(dict->objectForKey("Nested"));
    ASSERT_NE(nullptr, nested);
    char buf[8];
    EXPECT_TRUE(nested->objectForKey("Inner")->getCString(buf, sizeof buf, NSUTF8StringEncoding));
    EXPECT_STREQ("deep", buf);
  }
}

TEST_F(NSDictionaryFile, WhatIsNotADictionaryFileIsNil) {
  std::string bin = toBinary(kXml);
  struct Case {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"empty", ""},
      {"xml cut short", kXml.substr(0, kXml.size() / 2)},
      {"binary cut short", bin.substr(0, bin.size() - 10)},
      {"binary header only", bin.substr(0, 8)},
      {"array at the root", "<plist version=\"1.0\"><array><string>x</string></array></plist>"},
      {"string at the root", "<plist version=\"1.0\"><string>x</string></plist>"},
      {"not a plist", "ZXModuleVersionString = 2.14.7\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(nullptr, NSDictionary::dictionaryWithContentsOfFile(write("f", c.bytes).c_str()));
  }
  EXPECT_EQ(nullptr, NSDictionary::dictionaryWithContentsOfFile((mDir / "missing.plist").c_str()));
  EXPECT_EQ(nullptr, NSDictionary::dictionaryWithContentsOfFile(mDir.c_str())) << "a directory";
  ASSERT_EQ(0, mkfifo((mDir / "fifo").c_str(), 0600));
  EXPECT_EQ(nullptr, NSDictionary::dictionaryWithContentsOfFile((mDir / "fifo").c_str())) << "a FIFO, not waited on";
  std::string huge = write("huge.plist", kXml);
  fs::resize_file(huge, (16 << 20) + 1);
  EXPECT_EQ(nullptr, NSDictionary::dictionaryWithContentsOfFile(huge.c_str()));
  EXPECT_EQ(nullptr, NSDictionary::dictionaryWithContentsOfFile(std::shared_ptr<const NSString>()));
}

TEST_F(NSDictionaryFile, ValuesAnswerOnlyAsWhatTheyAre) {
  auto dict = NSDictionary::dictionaryWithContentsOfFile(write("Info.plist", kXml).c_str());
  ASSERT_NE(nullptr, dict);
  EXPECT_EQ(nullptr, dict->objectForKey("Absent"));
  EXPECT_EQ(nullptr, dict->objectForKey(static_cast<const char*>(nullptr)));
  char buf[8] = "xxxxxxx";
  auto build = dict->objectForKey("Build");
  ASSERT_NE(nullptr, build);  // an integer is there, but is no string
  EXPECT_FALSE(build->getCString(buf, sizeof buf, NSASCIIStringEncoding));
  EXPECT_STREQ("", buf);
  auto name = dict->objectForKey(NSString::stringWithCString("Name"));
  EXPECT_FALSE(name->getCString(buf, sizeof buf, NSASCIIStringEncoding)) << "not ASCII";
  EXPECT_TRUE(name->getCString(buf, sizeof buf, NSUTF8StringEncoding));
  EXPECT_STREQ("caf\xC3\xA9", buf);
  EXPECT_FALSE(name->getCString(buf, 5, NSUTF8StringEncoding)) << "5 bytes need 6 with the terminator";
}

TEST_F(NSDictionaryFile, NulInsideAKeyOrAStringIsNoString) {
  // A binary list whose one key is "a\0b" and an XML list with a NUL in a string.
  const std::string binary(
      "bplist00\xD1\x01\x02\x53" "a\0b" "\x51x\x08\x0B\x0F"
      "\0\0\0\0\0\0\x01\x01" "\0\0\0\0\0\0\0\x03" "\0\0\0\0\0\0\0\0" "\0\0\0\0\0\0\0\x11",
      8 + 3 + 4 + 2 + 3 + 32);
  auto dict = NSDictionary::dictionaryWithContentsOfFile(write("nul.bplist", binary).c_str());
  ASSERT_NE(nullptr, dict);
  EXPECT_EQ(1u, dict->count());
  std::string xml = kXml;
  xml.replace(xml.find("2.14.7"), 6, std::string("2.\0", 3));
  EXPECT_EQ("(nil)", versionOf(NSDictionary::dictionaryWithContentsOfFile(write("nul.plist", xml).c_str())));
}

TEST_F(NSDictionaryFile, SysrootPrefixesAbsolutePaths) {
  const char* path = "/System/Library/Extensions/MERILO_KV30.kext/Contents/Info.plist";
  write(std::string(path).substr(1), kXml);
  ASSERT_EQ(0, setenv("KV30_SYSROOT", mDir.c_str(), 1));
  EXPECT_EQ("2.14.7", versionOf(NSDictionary::dictionaryWithContentsOfFile(path)));
  ASSERT_EQ(0, chdir(mDir.c_str()));
  EXPECT_EQ(nullptr, NSDictionary::dictionaryWithContentsOfFile("System/Library/Extensions/x.plist"))
      << "a relative path is not moved";
  ASSERT_EQ(0, unsetenv("KV30_SYSROOT"));
  EXPECT_EQ("(nil)", versionOf(NSDictionary::dictionaryWithContentsOfFile(path)));
}

TEST(NSString, MadeOnlyFromTextValidInItsEncoding) {
  EXPECT_NE(nullptr, NSString::stringWithCString("plain", NSASCIIStringEncoding));
  EXPECT_EQ(nullptr, NSString::stringWithCString("caf\xC3\xA9", NSASCIIStringEncoding));
  EXPECT_EQ(nullptr, NSString::stringWithCString("\xC3(", NSUTF8StringEncoding));
  EXPECT_EQ(nullptr, NSString::stringWithCString(nullptr));
  EXPECT_STREQ("caf\xC3\xA9", NSString::stringWithCString("caf\xC3\xA9")->UTF8String());
}

// A dictionary whose "ZXModuleVersionString" is 2.0, with `levels` containers
// in all: the dictionary and a chain of arrays under the key "Deep".
std::string deepXml(std::size_t levels, const std::string& aside = "") {
  std::string chain;
  for (std::size_t i = 1; i < levels; ++i) chain += "<array>";
  for (std::size_t i = 1; i < levels; ++i) chain += "</array>";
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>" + aside +
         "<key>ZXModuleVersionString</key><string>2.0</string><key>Deep</key>" +
         (levels > 1 ? chain : "<string>x</string>") + "</dict></plist>\n";
}

// A binary list written out by hand: 4-byte references and offsets, object
// 0 a dictionary whose "ZXModuleVersionString" (objects 1 and 3) is 2.0 and
// whose "Deep" (object 2) is the object `deep`; further objects are added.
struct BinaryList {
  std::string out = "bplist00";
  std::vector<uint64_t> offsets;

  explicit BinaryList(uint64_t deep) {
    object('\xD2');  // dictionary of two
    ref(1), ref(2), ref(3), ref(deep);
    for (const char* text : {"ZXModuleVersionString", "Deep", "2.0"}) {
      std::size_t n = std::strlen(text);
      object(static_cast<char>(n < 15 ? 0x50 | n : 0x5F));
      if (n >= 15) out += '\x10', out += static_cast<char>(n);
      out += text;
    }
  }
  void be(uint64_t n, int bytes) {
    for (int shift = 8 * (bytes - 1); shift >= 0; shift -= 8) out += static_cast<char>((n >> shift) & 0xFF);
  }
  void ref(uint64_t n) { be(n, 4); }
  void object(char marker) {
    offsets.push_back(out.size());
    out += marker;
  }
  std::string finish() {
    uint64_t table = out.size();
    for (uint64_t offset : offsets) ref(offset);
    out += std::string(6, '\0');
    out += '\x04', out += '\x04';
    be(offsets.size(), 8), be(0, 8), be(table, 8);
    return out;
  }
};

// The same in the binary form: after the dictionary, its keys and the
// version, the arrays, each holding the next (and `extra` more references
// to it), the last one empty. With cycle the last array refers back to the
// first.
std::string deepBinary(std::size_t levels, int extra = 0, bool cycle = false) {
  std::size_t arrays = levels - 1;
  BinaryList list(arrays ? 4 : 3);
  for (std::size_t i = 0; i < arrays; ++i) {
    bool last = i + 1 == arrays;
    uint64_t next = last ? 4 : 4 + i + 1;
    int members = last && !cycle ? 0 : 1 + extra;
    list.object(static_cast<char>(0xA0 | members));
    for (int m = 0; m < members; ++m) list.ref(next);
  }
  return list.finish();
}

// A list whose version is 2.0 when it is read at all.
struct ReadCase {
  const char* name;
  std::string bytes;
  bool read;  // else refused with one line
};

void expectReadOrRefused(const std::vector<ReadCase>& cases, const std::string& refusal) {
  for (const ReadCase& c : cases) {
    ::testing::internal::CaptureStderr();
    auto dict = NSDictionary::dictionaryWithPropertyListData(c.bytes.data(), c.bytes.size());
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(dict != nullptr, c.read) << c.name;
    EXPECT_EQ(err, c.read ? "" : refusal) << c.name;
    EXPECT_EQ(c.read ? "2.0" : "(nil)", versionOf(dict)) << c.name;
  }
}

// libplist frees a list recursively: past a fixed depth a list is refused
// before it is parsed, with one line, and never takes the process down.
TEST(NSDictionaryNesting, DeeperThan512LevelsIsRefusedWithOneLine) {
  const std::string kRefusal = "Foundation: property list nested deeper than 512 levels, not read\n";
  auto repeat = [](const std::string& text, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += text;
    return out;
  };
  const std::vector<ReadCase> cases = {
      {"XML, 512 levels", deepXml(512), true},
      {"XML, 513 levels", deepXml(513), false},
      {"XML, 200000 levels", deepXml(200000), false},
      {"XML, empty arrays beside each other",
       deepXml(2, "<key>e</key><array>" + repeat("<array/><array></array>", 1000) + "</array>"), true},
      {"XML, containers inside comments", deepXml(2, repeat("<!-- <array> -->", 600)), true},
      {"XML, containers inside CDATA",
       deepXml(2, "<key>c</key><string><![CDATA[" + repeat("<array>", 600) + "]]></string>"), true},
      {"binary, 512 levels", deepBinary(512), true},
      {"binary, 513 levels", deepBinary(513), false},
      {"binary, 200000 levels", deepBinary(200000), false},
      {"binary, 12 levels each referred to twice", deepBinary(12, 1), true},
      {"binary, a cycle", deepBinary(20, 0, true), false},
  };
  expectReadOrRefused(cases, kRefusal);
}

// A dictionary whose "ZXModuleVersionString" is 2.0 and whose "Deep" is one
// array holding `refs` references to that same string: refs + 5 objects
// once each reference is counted.
std::string sharedBinary(uint32_t refs) {
  BinaryList list(4);
  list.object('\xAF');
  list.out += '\x12';
  list.be(refs, 4);
  for (uint32_t i = 0; i < refs; ++i) list.ref(3);
  return list.finish();
}

// libplist copies a binary list's object each time it is referred to, so a
// few hundred bytes of shared arrays could ask it for millions of copies:
// past a fixed number of objects, every reference counted, a list is
// refused before it is parsed, with one line.
TEST(NSDictionaryExpansion, MoreThan65536ObjectsIsRefusedWithOneLine) {
  const std::string kRefusal = "Foundation: property list expands to more than 65536 objects, not read\n";
  const std::vector<ReadCase> cases = {
      {"one string referred to 65531 times: 65536 objects", sharedBinary(65531), true},
      {"one string referred to 65532 times: 65537 objects", sharedBinary(65532), false},
      // a chain of arrays, each but the last holding the next twice: 2^15 - 1 + 4 and 2^16 - 1 + 4 objects
      {"a chain of 15 arrays, each shared twice", deepBinary(16, 1), true},
      {"a chain of 16 arrays, each shared twice", deepBinary(17, 1), false},
  };
  expectReadOrRefused(cases, kRefusal);
}
