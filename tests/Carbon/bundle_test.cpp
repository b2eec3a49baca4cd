// Nibs loaded from the bundle's resources, and the updater's own nib: the
// test program lives in a bundle with the fixtures and merilo_nib.
#include <Carbon/Carbon.h>
#include <gtest/gtest.h>

#include <CarbonTesting.h>

#include <string>

#include "Headless.h"

namespace {

using carbon_test::code;

// Checks the error codes of the nib calls and that a failed call clears its output reference.
TEST(NibFromBundle, FailuresGiveTheirCodeAndNull) {
  struct Case {
    const char* nib;
    OSStatus expected;
  };
  for (const Case& c : {Case{"missing", kIBCarbonRuntimeCantFindNibFile},
                        Case{"broken", kIBCarbonRuntimeCantFindNibFile}}) {
    CFStringRef name = CFStringCreateWithCString(nullptr, c.nib, kCFStringEncodingASCII);
    // Starting from a non-null dummy value proves that the call itself writes the null.
    IBNibRef nib = reinterpret_cast<IBNibRef>(1);
    EXPECT_EQ(CreateNibReference(name, &nib), c.expected) << c.nib;
    EXPECT_EQ(nib, nullptr) << c.nib;
    CFRelease(name);
  }
  IBNibRef nib = nullptr;
  // This nib loads and has a menu bar but no window, so the failures below come from the object
  // lookup.
  ASSERT_EQ(CreateNibReference(CFSTR("nowindow"), &nib), noErr);
  EXPECT_EQ(SetMenuBarFromNib(nib, CFSTR("MenuBar")), noErr);
  EXPECT_EQ(SetMenuBarFromNib(nib, CFSTR("Other")), kIBCarbonRuntimeCantFindObject);
  WindowRef window = reinterpret_cast<WindowRef>(1);
  EXPECT_EQ(CreateWindowFromNib(nib, CFSTR("MainWindow"), &window), kIBCarbonRuntimeCantFindObject);
  EXPECT_EQ(window, nullptr);
  // The name exists here but belongs to a menu bar, which gives a different code from a name that
  // is not found.
  EXPECT_EQ(CreateWindowFromNib(nib, CFSTR("MenuBar"), &window), kIBCarbonRuntimeObjectNotOfRequestedType);
  DisposeNibReference(nib);
}

// Loads the updater's nib and compares each control's ID, kind, visibility and command with a
// table.
TEST(NibFromBundle, TheUpdatersNibHoldsItsViews) {
  IBNibRef nib = nullptr;
  ASSERT_EQ(CreateNibReference(CFSTR("merilo_nib"), &nib), noErr);
  EXPECT_EQ(SetMenuBarFromNib(nib, CFSTR("MenuBar")), noErr);
  WindowRef window = nullptr;
  ASSERT_EQ(CreateWindowFromNib(nib, CFSTR("MainWindow"), &window), noErr);
  // The nib reference is released before the controls are looked up, so the window has to live on
  // without it.
  DisposeNibReference(nib);
  struct View {
    char signature[5];
    SInt32 id;
    const char* kind;
    const char* command;
    bool visible;
  };
  for (const View& v : {View{"stxt", 2, "text", nullptr, true}, View{"push", 3, "push", "flsh", true},
                        View{"prgb", 4, "progress", nullptr, true}, View{"popb", 5, "popup", nullptr, true},
                        View{"push", 6, "push", nullptr, true}, View{"push", 7, "push", "pbok", false},
                        View{"push", 10, "push", "exit", true}, View{"imag", 1, "image", nullptr, true}}) {
    ControlRef c = carbon_test::control(window, v.signature, v.id);
    ASSERT_NE(c, nullptr) << v.signature << v.id;
    // The added space lets the last field match patterns that end in a space, so that "push"
    // cannot match a longer word.
    std::string line = carbon_testing::controlLine(c) + " ";
    EXPECT_NE(line.find(std::string(" kind=") + v.kind + " "), std::string::npos) << line;
    EXPECT_NE(line.find(std::string(" visible=") + (v.visible ? "1 " : "0 ")), std::string::npos) << line;
    // With no command expected, the pattern is the bare field name, and the check below demands
    // that it be absent.
    std::string command = v.command ? std::string(" command=") + v.command + " " : " command=";
    EXPECT_EQ(line.find(command) != std::string::npos, v.command != nullptr) << line;
  }
  ControlRef progress = carbon_test::control(window, "prgb", 4);
  // The range must come from the nib, since nothing here sets it.
  EXPECT_EQ(GetControlMinimum(progress), 0);
  EXPECT_EQ(GetControlMaximum(progress), 96);
}

}  // namespace
