// Windows and controls as the wrappers use them: found by ID, their text
// read back cut to the size offered, 16-bit values, titles as Str255.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <thread>

#include "Headless.h"

namespace {

using carbon_test::code;
using carbon_test::control;

// One window with a text, a progress bar and a button; the tests below rely on its IDs, its
// 11-byte text and the range 0 to 96.
const char* const kNib =
    "<nib version=\"1\"><window name=\"W\" title=\"Title\" width=\"100\" height=\"50\">"
    "<control kind=\"text\" signature=\"stxt\" id=\"2\" text=\"hello world\"/>"
    "<control kind=\"progress\" signature=\"prgb\" id=\"4\" minimum=\"0\" maximum=\"96\"/>"
    "<control kind=\"push\" signature=\"push\" id=\"3\" title=\"Update\" command=\"flsh\"/>"
    "</window></nib>";

// A control is found only when signature and ID both match: "push" with 2 fails although 2 exists
// under "stxt".
TEST(Controls, FoundByIDOrAnErrorAndNull) {
  WindowRef w = carbon_test::windowFromNib(kNib);
  struct Case {
    OSType signature;
    SInt32 id;
    OSStatus expected;
  };
  for (const Case& c : {Case{code("stxt"), 2, noErr}, Case{code("push"), 3, noErr}, Case{code("push"), 2, errUnknownControl},
                        Case{code("stxt"), 3, errUnknownControl}, Case{0, 0, errUnknownControl}}) {
    ControlID id{c.signature, c.id};
    // The non-null start value shows that a failed lookup resets the reference.
    ControlRef found = reinterpret_cast<ControlRef>(1);
    EXPECT_EQ(GetControlByID(w, &id, &found), c.expected) << c.id;
    EXPECT_EQ(found != nullptr, c.expected == noErr) << c.id;
  }
  ControlID id{code("stxt"), 2};
  ControlRef found = reinterpret_cast<ControlRef>(1);
  EXPECT_EQ(GetControlByID(nullptr, &id, &found), paramErr);
  EXPECT_EQ(found, nullptr);
}

// Copying stops at the smaller of the size offered and the text's length, while the reported size
// is always the full length.
TEST(Controls, TextIsReadBackCutToTheSizeOffered) {
  ControlRef text = control(carbon_test::windowFromNib(kNib), "stxt", 2);
  struct Case {
    Size offered;
    const char* expected;
  };
  for (const Case& c : {Case{0, ""}, Case{5, "hello"}, Case{11, "hello world"}, Case{64, "hello world"}}) {
    char buffer[64];
    // The filler makes an overrun or an added terminator visible: after an offer of 5, buffer[5]
    // must still be '#'.
    std::memset(buffer, '#', sizeof buffer);
    Size actual = -1;
    ASSERT_EQ(GetControlData(text, kControlEntireControlPart, kControlStaticTextTextTag, c.offered, buffer, &actual), noErr);
    // Offering 5 bytes copies "hello" but still reports 11, which tells a caller how much room it
    // needs.
    EXPECT_EQ(actual, 11) << c.offered;
    EXPECT_EQ(std::string(buffer, std::strlen(c.expected)), c.expected);
    EXPECT_EQ(buffer[std::strlen(c.expected)], '#') << "wrote past what it had or was offered";
  }
  Size actual = -1;
  // A size of 0 with no buffer is a valid way to ask for the length alone.
  EXPECT_EQ(GetControlData(text, 0, kControlStaticTextTextTag, 0, nullptr, &actual), noErr);
  EXPECT_EQ(actual, 11);
  // Bytes are kept as given: no terminator, embedded zero kept, empty empty.
  ASSERT_EQ(SetControlData(text, 0, kControlStaticTextTextTag, 3, "a\0b"), noErr);
  char buffer[8] = {};
  EXPECT_EQ(GetControlData(text, 0, kControlStaticTextTextTag, 8, buffer, &actual), noErr);
  EXPECT_EQ(actual, 3);
  // The explicit length is needed, as a plain C string would end at the embedded zero.
  EXPECT_EQ(std::string(buffer, 3), std::string("a\0b", 3));
  // Null data is accepted with size 0 but refused below with size 4.
  ASSERT_EQ(SetControlData(text, 0, kControlStaticTextTextTag, 0, nullptr), noErr);
  EXPECT_EQ(GetControlData(text, 0, kControlStaticTextTextTag, 8, buffer, &actual), noErr);
  EXPECT_EQ(actual, 0);
  // Other tags, negative sizes and missing data are refused.
  EXPECT_EQ(SetControlData(text, 0, code("font"), 1, "x"), errDataNotSupported);
  EXPECT_EQ(GetControlData(text, 0, code("font"), 8, buffer, &actual), errDataNotSupported);
  EXPECT_EQ(SetControlData(text, 0, kControlStaticTextTextTag, -1, "x"), paramErr);
  EXPECT_EQ(SetControlData(text, 0, kControlStaticTextTextTag, 4, nullptr), paramErr);
  EXPECT_EQ(SetControlData(nullptr, 0, kControlStaticTextTextTag, 1, "x"), paramErr);
}

TEST(Controls, ValuesAreSixteenBitAndKeptInRange) {
  ControlRef bar = control(carbon_test::windowFromNib(kNib), "prgb", 4);
  // Opens the full signed 16-bit range, so that the two values below are not clamped.
  SetControlMinimum(bar, -32768);
  SetControlMaximum(bar, 32767);
  // What a caller cuts to 16 bits arrives as that value, sign and all.
  SetControlValue(bar, static_cast<SInt16>(70000));
  // 70000 - 65536 = 4464.
  EXPECT_EQ(GetControlValue(bar), 4464);
  SetControlValue(bar, static_cast<SInt16>(40000));
  // 40000 lies above 32767, so it wraps to 40000 - 65536 = -25536.
  EXPECT_EQ(GetControlValue(bar), -25536);
  EXPECT_EQ(GetControlMinimum(bar), -32768);
  EXPECT_EQ(GetControlMaximum(bar), 32767);
  struct Case {
    SInt16 min, max, value, expected;
  };
  // Values outside the range move to the nearer end: 200 becomes 96, and -5 becomes 0.
  for (const Case& c : {Case{0, 96, 50, 50}, Case{0, 96, 200, 96}, Case{0, 96, -5, 0}, Case{10, 20, 0, 10}}) {
    SetControlMinimum(bar, c.min);
    SetControlMaximum(bar, c.max);
    SetControlValue(bar, c.value);
    EXPECT_EQ(GetControlValue(bar), c.expected) << c.min << ".." << c.max << " " << c.value;
  }
  // Narrowing the range moves a value that falls outside it.
  SetControlValue(bar, 20);
  // The last case left the range at 10 to 20, so 20 was valid until this call lowers it to 15.
  SetControlMaximum(bar, 15);
  EXPECT_EQ(GetControlValue(bar), 15);
  EXPECT_EQ(GetControlValue(nullptr), 0);
}

// A Str255 holds its length in byte 0 and the text from byte 1 on, without a terminator.
TEST(Windows, TitleIsAPascalStringOfAtMost255Bytes) {
  WindowRef w = carbon_test::windowFromNib(kNib);
  Str255 title;
  GetWTitle(w, title);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(title + 1), title[0]), "Title");
  // Covers the empty title, the shortest one and 255, the largest length that one byte can hold.
  for (std::size_t length : {0u, 1u, 255u}) {
    Str255 set;
    set[0] = static_cast<unsigned char>(length);
    std::memset(set + 1, 'k', length);
    SetWTitle(w, set);
    // Overwriting the old contents ensures that the comparison sees only what GetWTitle writes.
    std::memset(title, 0xAA, sizeof title);
    GetWTitle(w, title);
    EXPECT_EQ(title[0], length);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(title + 1), title[0]), std::string(length, 'k'));
  }
  // A null window yields an empty title, so the length byte is written even then.
  GetWTitle(nullptr, title);
  EXPECT_EQ(title[0], 0);
}

// Under ThreadSanitizer this shows the one lock at work: a worker changes
// what the main thread reads.
TEST(Controls, AWorkerMayChangeWhatTheMainThreadReads) {
  WindowRef w = carbon_test::windowFromNib(kNib);
  ControlRef text = control(w, "stxt", 2);
  ControlRef bar = control(w, "prgb", 4);
  // The nib's text has 11 bytes, which would break the limit of 9 checked at the end, so it is
  // emptied before the worker starts.
  SetControlData(text, 0, kControlStaticTextTextTag, 0, nullptr);
  std::thread worker([&] {
    for (int i = 0; i < 2000; ++i) {
      std::string t = "step " + std::to_string(i);
      SetControlData(text, 0, kControlStaticTextTextTag, static_cast<Size>(t.size()), t.data());
      // The remainder stays within 0 to 96, the bar's range, so no value is clamped.
      SetControlValue(bar, static_cast<SInt16>(i % 97));
      if (i % 2) HideControl(text); else ShowControl(text);
    }
  });
  Size longest = 0;
  SInt16 highest = 0;
  // The two loops are not synchronised, so this one may see any mixture of steps; only the upper
  // bounds can be checked.
  for (int i = 0; i < 2000; ++i) {
    char buffer[32];
    Size actual = 0;
    GetControlData(text, 0, kControlStaticTextTextTag, sizeof buffer, buffer, &actual);
    longest = std::max(longest, actual);
    highest = std::max(highest, GetControlValue(bar));
  }
  // The final value is certain only after the join.
  worker.join();
  // The longest text is "step 1999", 9 bytes.
  EXPECT_LE(longest, 9);
  EXPECT_LE(highest, 96);
  // The last step has i = 1999, and 1999 - 20 * 97 = 59.
  EXPECT_EQ(GetControlValue(bar), 1999 % 97);
}

}  // namespace
