// Nibs loaded from the bundle's resources, and the updater's own nib: the
// test program lives in a bundle with the fixtures and merilo_nib.
#include <Carbon/Carbon.h>
#include <gtest/gtest.h>

#include "Headless.h"
#include "Model.h"

namespace {

using carbon_test::code;

TEST(NibFromBundle, FailuresGiveTheirCodeAndNull) {
  struct Case {
    const char* nib;
    OSStatus expected;
  };
  for (const Case& c : {Case{"missing", kIBCarbonRuntimeCantFindNibFile},
                        Case{"broken", kIBCarbonRuntimeCantFindNibFile}}) {
    CFStringRef name = CFStringCreateWithCString(nullptr, c.nib, kCFStringEncodingASCII);
    IBNibRef nib = reinterpret_cast<IBNibRef>(1);
    EXPECT_EQ(CreateNibReference(name, &nib), c.expected) << c.nib;
    EXPECT_EQ(nib, nullptr) << c.nib;
    CFRelease(name);
  }
  IBNibRef nib = nullptr;
  ASSERT_EQ(CreateNibReference(CFSTR("nowindow"), &nib), noErr);
  EXPECT_EQ(SetMenuBarFromNib(nib, CFSTR("MenuBar")), noErr);
  EXPECT_EQ(SetMenuBarFromNib(nib, CFSTR("Other")), kIBCarbonRuntimeCantFindObject);
  WindowRef window = reinterpret_cast<WindowRef>(1);
  EXPECT_EQ(CreateWindowFromNib(nib, CFSTR("MainWindow"), &window), kIBCarbonRuntimeCantFindObject);
  EXPECT_EQ(window, nullptr);
  EXPECT_EQ(CreateWindowFromNib(nib, CFSTR("MenuBar"), &window), kIBCarbonRuntimeObjectNotOfRequestedType);
  DisposeNibReference(nib);
}

TEST(NibFromBundle, TheUpdatersNibHoldsItsViews) {
  IBNibRef nib = nullptr;
  ASSERT_EQ(CreateNibReference(CFSTR("merilo_nib"), &nib), noErr);
  EXPECT_EQ(SetMenuBarFromNib(nib, CFSTR("MenuBar")), noErr);
  WindowRef window = nullptr;
  ASSERT_EQ(CreateWindowFromNib(nib, CFSTR("MainWindow"), &window), noErr);
  DisposeNibReference(nib);
  struct View {
    const char* signature;
    SInt32 id;
    carbon::ControlKind kind;
    const char* command;
    bool visible;
  };
  using K = carbon::ControlKind;
  for (const View& v : {View{"stxt", 2, K::StaticText, nullptr, true}, View{"push", 3, K::PushButton, "flsh", true},
                        View{"prgb", 4, K::ProgressBar, nullptr, true}, View{"popb", 5, K::PopupButton, nullptr, true},
                        View{"push", 6, K::PushButton, nullptr, true}, View{"push", 7, K::PushButton, "pbok", false},
                        View{"push", 10, K::PushButton, "exit", true}, View{"imag", 1, K::ImageView, nullptr, true}}) {
    ControlID id{0, v.id};
    for (int i = 0; i < 4; ++i) id.signature = (id.signature << 8) | static_cast<unsigned char>(v.signature[i]);
    ControlRef c = nullptr;
    ASSERT_EQ(GetControlByID(window, &id, &c), noErr) << v.signature << v.id;
    EXPECT_EQ(c->state.kind, v.kind) << v.signature << v.id;
    uint32_t command = 0;
    for (int i = 0; v.command && i < 4; ++i) command = (command << 8) | static_cast<unsigned char>(v.command[i]);
    EXPECT_EQ(c->state.command, command) << v.signature << v.id;
    EXPECT_EQ(c->state.visible, v.visible) << v.signature << v.id;
  }
  ControlRef progress = carbon_test::control(window, "prgb", 4);
  EXPECT_EQ(GetControlMinimum(progress), 0);
  EXPECT_EQ(GetControlMaximum(progress), 96);
}

}  // namespace
