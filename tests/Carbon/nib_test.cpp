// The nib reader: what a good nib gives, and which nibs are refused.
#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include "NibFile.h"

namespace {

using carbon::ControlKind;

std::string nibWith(const std::string& body) { return "<nib version=\"1\">" + body + "</nib>"; }

std::string windowWith(const std::string& controls) {
  return nibWith("<window name=\"W\" title=\"T\" width=\"100\" height=\"50\">" + controls + "</window>");
}

TEST(NibReader, ReadsEveryAttributeOfAControl) {
  std::string xml = windowWith(
      "<control kind=\"push\" signature=\"push\" id=\"-7\" x=\"1\" y=\"2\" width=\"3\" height=\"4\""
      " title=\"Go &amp; on\" command=\"flsh\" key=\"g\" hidden=\"true\" enabled=\"0\""
      " minimum=\"-32768\" maximum=\"32767\" value=\"5\"/>"
      "<control kind=\"progress\" signature=\"prgb\" id=\"4\" minimum=\"3\" maximum=\"9\"/>");
  std::string why;
  auto nib = carbon::parseNib(xml.data(), xml.size(), &why);
  ASSERT_TRUE(nib) << why;
  ASSERT_EQ(nib->windows.size(), 1u);
  const auto& w = nib->windows[0];
  EXPECT_EQ(w.title, "T");
  ASSERT_EQ(w.controls.size(), 2u);
  const auto& c = w.controls[0];
  EXPECT_EQ(c.kind, ControlKind::PushButton);
  EXPECT_EQ(c.signature, 0x70757368u);
  EXPECT_EQ(c.id, -7);
  EXPECT_EQ(c.text, "Go & on");
  EXPECT_EQ(c.command, 0x666C7368u);
  EXPECT_EQ(c.key, 'g');
  EXPECT_FALSE(c.visible);
  EXPECT_FALSE(c.enabled);
  EXPECT_EQ(c.minimum, -32768);
  EXPECT_EQ(c.maximum, 32767);
  EXPECT_EQ(c.value, 5);
  EXPECT_EQ(c.bounds.height, 4);
  // A value left out starts at the minimum.
  EXPECT_EQ(w.controls[1].value, 3);
}

TEST(NibReader, ReadsMenuBars) {
  std::string xml = nibWith("<menubar name=\"MenuBar\"><menu title=\"F\"><item title=\"Quit\" command=\"exit\"/>"
                            "</menu></menubar>");
  auto nib = carbon::parseNib(xml.data(), xml.size(), nullptr);
  ASSERT_TRUE(nib);
  ASSERT_EQ(nib->menuBars.size(), 1u);
  EXPECT_EQ(nib->menuBars[0].menus[0].items[0].command, 0x65786974u);
}

struct Refused {
  const char* why;
  std::string xml;
};

const std::string kControl = "<control kind=\"text\" signature=\"stxt\" id=\"2\"";

class NibRefused : public testing::TestWithParam<Refused> {};

TEST_P(NibRefused, GivesNothing) {
  const std::string& xml = GetParam().xml;
  std::string why;
  EXPECT_FALSE(carbon::parseNib(xml.data(), xml.size(), &why)) << GetParam().why;
  EXPECT_FALSE(why.empty());
}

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
      std::string name = info.param.why;
      for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
      return name;
    });

}  // namespace
