// Version texts, headers and the image format.
#include <gtest/gtest.h>

#include "sim/device/Image.h"
#include "sim/device/Version.h"

namespace kv30sim {
namespace {

// A header is one digit of major, two of minor, one of stage, three of number and a letter:
// "1022015B" gives 1.02, b and 15. Stages 0 and 7 both print as d, 1 as a, 2 as b, 3 as rc, and 4
// prints no suffix. The parsed value must therefore keep the stage digit and the letter, or
// headerText could not return the same header.
TEST(SimVersion, HeadersAndTexts) {
  struct Case {
    const char* header;
    const char* text;
  } cases[] = {{"1014000A", "1.01"}, {"1022015B", "1.02b15"}, {"1007000A", "1.00d0"},
               {"2993999Z", "2.99rc999"}, {"1000012A", "1.00d12"}, {"1011003A", "1.01a3"}};
  for (const Case& c : cases) {
    auto v = parseHeader(c.header);
    ASSERT_TRUE(v) << c.header;
    EXPECT_EQ(versionText(*v), c.text);
    EXPECT_EQ(headerText(*v), c.header);
  }
  for (const char* bad : {"", "1014000", "101400A0", "x014000A", "1014000AB"}) EXPECT_FALSE(parseHeader(bad)) << bad;

  for (const char* text : {"1.01", "1.02b15", "2.10rc1", "1.00d0", "1.00a2"}) {
    auto v = parseVersionText(text);
    ASSERT_TRUE(v) << text;
    EXPECT_EQ(versionText(*v), text);
  }
  for (const char* bad : {"", "1", "1.", "1.1", "10.00", "1.00x1", "1.00b", "1.00b1000", "a.bc", "1.00 "})
    EXPECT_FALSE(parseVersionText(bad)) << bad;

  // Major, minor, stage and number take a byte each, with the header's stage digits: "1.05b3"
  // gives 01, 05, 02, 03.
  EXPECT_EQ(parseDriverVersion("1.05b3"), 0x01050203u);
  EXPECT_EQ(parseDriverVersion("2.03"), 0x02030400u);
  EXPECT_EQ(driverVersionText(0x01050300), "1.05rc0");
  EXPECT_EQ(driverVersionText(0x01050700), "1.05d0");
}

TEST(SimImage, TrailerCarriesTheVersion) {
  auto v = *parseHeader("1022015B");
  Image image = makeImage(v);
  ASSERT_TRUE(imageVersion(image));
  EXPECT_EQ(*imageVersion(image), v);
  EXPECT_NE(makeImage(*parseHeader("1014000A")), image);

  Image blank{};
  EXPECT_FALSE(imageVersion(blank));

  std::vector<uint8_t> resource = makeResource(*parseHeader("1014000A"));
  // Eight header characters and 6144 image bytes.
  ASSERT_EQ(resource.size(), 6152u);
  EXPECT_EQ(std::string(resource.begin(), resource.begin() + 8), "1014000A");
  Image body;
  std::copy(resource.begin() + 8, resource.end(), body.begin());
  EXPECT_EQ(versionText(*imageVersion(body)), "1.01");
}

}  // namespace
}  // namespace kv30sim
