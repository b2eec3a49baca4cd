// The nib reader: what a good nib gives, and which nibs are refused.
#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include <CarbonTesting.h>

namespace {

// Feeds small XML texts, built in memory, to carbon_testing::readNib and compares the lines it
// gives back. nibWith and windowWith wrap a fragment in the version 1 root and a named window, so
// a case spells out just the part it is about. Good nibs are checked line by line, defaults
// included. Bad ones form a parameterised table: each row runs as a test of its own and must give
// no lines but a reason.
std::string nibWith(const std::string& body) { return "<nib version=\"1\">" + body + "</nib>"; }

std::string windowWith(const std::string& controls) {
  return nibWith("<window name=\"W\" title=\"T\" width=\"100\" height=\"50\">" + controls + "</window>");
}

TEST(NibReader, ReadsEveryAttributeOfAControl) {
  // minimum and maximum are the ends of the signed 16-bit range, and the id is negative, so a
  // narrower or unsigned reading would show. The flags are spelled both ways, true and 0. The
  // second control leaves out place, size and flags, which come back as 0,0, 1 by 1, visible and
  // enabled.
  std::string xml = windowWith(
      "<control kind=\"push\" signature=\"push\" id=\"-7\" x=\"1\" y=\"2\" width=\"3\" height=\"4\""
      " title=\"Go &amp; on\" command=\"flsh\" key=\"g\" hidden=\"true\" enabled=\"0\""
      " minimum=\"-32768\" maximum=\"32767\" value=\"5\"/>"
      "<control kind=\"progress\" signature=\"prgb\" id=\"4\" minimum=\"3\" maximum=\"9\"/>");
  std::string why;
  EXPECT_EQ(carbon_testing::readNib(xml, &why),
            (std::vector<std::string>{
                "window name=\"W\" title=\"T\" x=0 y=0 width=100 height=50",
                "control push:-7 kind=push x=1 y=2 width=3 height=4 visible=0 enabled=0 value=5 min=-32768 max=32767"
                " command=flsh key=g text=\"Go & on\"",
                // A value left out starts at the minimum.
                "control prgb:4 kind=progress x=0 y=0 width=1 height=1 visible=1 enabled=1 value=3 min=3 max=9"
                " text=\"\"",
            }))
      << why;
}

TEST(NibReader, ReadsMenuBars) {
  std::string xml = nibWith("<menubar name=\"MenuBar\"><menu title=\"F\"><item title=\"Quit\" command=\"exit\"/>"
                            "</menu></menubar>");
  EXPECT_EQ(carbon_testing::readNib(xml),
            (std::vector<std::string>{"menubar name=\"MenuBar\"", "menu title=\"F\"", "item title=\"Quit\" command=exit"}));
}

// why labels the row in the test's name and in failure output; it is not compared with the reason
// the reader gives.
struct Refused {
  const char* why;
  std::string xml;
};

// Left open at the end, so a case can add attributes and then close it with /> or, to put a child
// inside, with >.
const std::string kControl = "<control kind=\"text\" signature=\"stxt\" id=\"2\"";

class NibRefused : public testing::TestWithParam<Refused> {};

TEST_P(NibRefused, GivesNothing) {
  const std::string& xml = GetParam().xml;
  std::string why;
  EXPECT_TRUE(carbon_testing::readNib(xml, &why).empty()) << GetParam().why;
  EXPECT_FALSE(why.empty());
}

// The numeric rows sit just past a limit: 4294967296 is 2 to the 32nd, and 32768 is one more than
// a signed 16-bit value holds. The last row's text alone fills 1 MiB, so the markup around it
// takes the nib over.
INSTANTIATE_TEST_SUITE_P(
    Table, NibRefused,
    testing::Values(
        Refused{"empty", ""}, Refused{"not XML", "nib"}, Refused{"truncated", "<nib version=\"1\"><window name="},
        Refused{"wrong root", "<nob/>"}, Refused{"unknown version", "<nib version=\"2\"/>"},
        Refused{"unknown element", nibWith("<dialog name=\"D\"/>")},
        Refused{"window without a name", nibWith("<window/>")},
        Refused{"two objects of one name", nibWith("<window name=\"A\"/><menubar name=\"A\"/>")},
        Refused{"unknown attribute", windowWith(kControl + " colour=\"red\"/>")},
        Refused{"unknown kind", windowWith("<control kind=\"slider\" signature=\"stxt\" id=\"2\"/>")},
        Refused{"no signature", windowWith("<control kind=\"text\" id=\"2\"/>")},
        Refused{"no id", windowWith("<control kind=\"text\" signature=\"stxt\"/>")},
        Refused{"short signature", windowWith("<control kind=\"text\" signature=\"stx\" id=\"2\"/>")},
        Refused{"colon in signature", windowWith("<control kind=\"text\" signature=\"st:x\" id=\"2\"/>")},
        Refused{"id not a number", windowWith("<control kind=\"text\" signature=\"stxt\" id=\"2x\"/>")},
        Refused{"id beyond 32 bits", windowWith("<control kind=\"text\" signature=\"stxt\" id=\"4294967296\"/>")},
        Refused{"value beyond 16 bits", windowWith(kControl + " value=\"32768\"/>")},
        Refused{"negative width", windowWith(kControl + " width=\"-1\"/>")},
        Refused{"flag not a flag", windowWith(kControl + " hidden=\"yes\"/>")},
        Refused{"two-character key", windowWith(kControl + " key=\"ab\"/>")},
        Refused{"text and title", windowWith(kControl + " text=\"a\" title=\"b\"/>")},
        Refused{"duplicate control ID", windowWith(kControl + "/>" + kControl + "/>")},
        Refused{"child in a control", windowWith(kControl + "><control/></control>")},
        Refused{"larger than 1 MiB", windowWith(kControl + " text=\"" + std::string(1 << 20, 'a') + "\"/>")}),
    [](const testing::TestParamInfo<Refused>& info) {
      // gtest wants letters, digits and underscores in these names, and no two alike: "id beyond
      // 32 bits" becomes id_beyond_32_bits. Labels that differ in punctuation alone would clash.
      std::string name = info.param.why;
      // The cast matters because isalnum is undefined for a negative char.
      for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
      return name;
    });

}  // namespace
