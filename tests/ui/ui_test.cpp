// Runs from inside its own application bundle, whose nib holds two windows.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

#include "ui/CButton.h"
#include "ui/CComboBox.h"
#include "ui/CProgressCtrl.h"
#include "ui/CStatic.h"
#include "ui/CWindow.h"

namespace {

// Returns null when the nib cannot be opened, and also when it has no such window, since window
// then keeps its first value. The window lives on after the nib reference is disposed of.
WindowRef loadWindow(const char* name) {
    IBNibRef nib = nullptr;
    if (CreateNibReference(CFSTR("ui_test_nib"), &nib) != noErr) return nullptr;
    CFStringRef windowName = CFStringCreateWithCString(kCFAllocatorDefault, name, kCFStringEncodingASCII);
    WindowRef window = nullptr;
    CreateWindowFromNib(nib, windowName, &window);
    CFRelease(windowName);
    DisposeNibReference(nib);
    return window;
}

// Reads the control directly, past the wrappers under test. The array of five takes a literal of
// exactly four characters and its end mark, so a signature of another length does not compile. A
// control that is not there gives <missing>, which cannot be confused with an empty text.
std::string controlText(WindowRef window, const char (&signature)[5], SInt32 id) {
    ControlID cid = {ControlSignature(signature), id};
    ControlRef control = nullptr;
    if (GetControlByID(window, &cid, &control) != noErr) return "<missing>";
    char buffer[1024] = {0};
    Size actual = 0;
    GetControlData(control, kControlEntireControlPart, kControlStaticTextTextTag, sizeof buffer - 1, buffer, &actual);
    // The size reported is that of the whole text, which can be more than was copied, so it is
    // capped at the 1023 bytes the buffer was offered for.
    return std::string(buffer, static_cast<size_t>(actual < 1023 ? actual : 1023));
}

// Passing no buffer asks for the size alone. The starting -1 stays if the call fails, so it can be
// told from the 0 of an empty text.
Size controlTextSize(WindowRef window) {
    ControlID cid = {ControlSignature("stxt"), 2};
    ControlRef control = nullptr;
    GetControlByID(window, &cid, &control);
    Size actual = -1;
    GetControlData(control, kControlEntireControlPart, kControlStaticTextTextTag, 0, nullptr, &actual);
    return actual;
}

// Gives null when the window has no control with this signature and id.
ControlRef findControl(WindowRef window, const char (&signature)[5], SInt32 id) {
    ControlID cid = {ControlSignature(signature), id};
    ControlRef control = nullptr;
    GetControlByID(window, &cid, &control);
    return control;
}

// A failed lookup is not remembered: the same wrapper finds its control once the owner has a
// window. Until then writing does nothing and reading leaves the caller's string as it was.
TEST(Wrappers, SilentWithoutWindowThenFoundOnceItExists) {
    CWindow owner;
    CStatic status(&owner, 2);
    EXPECT_FALSE(status.init());
    status.SetWindowText("ignored");
    ZRString text("unchanged");
    status.GetWindowText(text);
    EXPECT_STREQ(text, "unchanged");

    owner.mWindow = loadWindow("First");
    ASSERT_NE(owner.mWindow, nullptr);
    EXPECT_EQ(controlText(owner.mWindow, "stxt", 2), "first") << "nothing was written before the window existed";
    status.SetWindowText("hello");
    status.GetWindowText(text);
    EXPECT_STREQ(text, "hello");
}

// A lookup needs both signature and id to match, so an id that exists under another class's
// signature is not found.
TEST(Wrappers, SignatureComesFromTheWrapperClass) {
    CWindow owner;
    owner.mWindow = loadWindow("First");
    ASSERT_NE(owner.mWindow, nullptr);
    EXPECT_TRUE(CStatic(&owner, 2).init());
    EXPECT_TRUE(CProgressCtrl(&owner, 4).init());
    EXPECT_TRUE(CButton(&owner, 3).init());
    EXPECT_TRUE(CComboBox(&owner, 5).init());
    EXPECT_FALSE(CButton(&owner, 2).init()) << "id 2 is a static text, not a push button";
    EXPECT_FALSE(CStatic(&owner, 3).init());
    EXPECT_FALSE(CStatic(&owner, 99).init());
}

TEST(Wrappers, ControlIsNotLookedUpAgain) {
    CWindow owner;
    owner.mWindow = loadWindow("First");
    WindowRef second = loadWindow("Second");
    ASSERT_NE(second, nullptr);
    CStatic status(&owner, 2);
    // This call makes the wrapper look up its control while the owner still has the first window.
    // The text set after the switch must therefore not show up in the second window.
    status.SetFocus();
    owner.mWindow = second;
    status.SetWindowText("where");
    EXPECT_EQ(controlText(second, "stxt", 2), "second");
    owner.mWindow = loadWindow("First");
    EXPECT_NE(controlText(owner.mWindow, "stxt", 2), "where") << "a fresh window is not the one found first";
}

TEST(Wrappers, TextsEmptyLongAndLocked) {
    CWindow owner;
    owner.mWindow = loadWindow("First");
    CStatic status(&owner, 2);

    status.SetWindowText("");
    EXPECT_EQ(controlTextSize(owner.mWindow), 0);

    std::string longText(300, 'L');
    // Index 254 is the last character that fits in the 255 read back, so the marker shows that the
    // cut falls right behind it.
    longText[254] = 'e';
    status.SetWindowText(longText.c_str());
    EXPECT_EQ(controlText(owner.mWindow, "stxt", 2), longText) << "the control holds the whole text";
    ZRString read;
    status.GetWindowText(read);
    // The control keeps all 300 characters; only reading through the wrapper stops at 255.
    EXPECT_EQ(read.getLength(), 255);
    EXPECT_EQ(std::string(read), longText.substr(0, 255));

    status.SetWindowText("before lock");
    // The lock stops writes through SetWindowText, while GetWindowText goes on working.
    status.lockText(true);
    status.SetWindowText("while locked");
    status.GetWindowText(read);
    EXPECT_STREQ(read, "before lock");
    status.lockText(false);
    status.SetWindowText("after lock");
    status.GetWindowText(read);
    EXPECT_STREQ(read, "after lock");
}

// Values outside the signed 16-bit range wrap by multiples of 65536 instead of being clamped:
// 100000 becomes -31072 and -40000 becomes 25536.
TEST(Wrappers, ProgressValuesPassAsSigned16Bits) {
    CWindow owner;
    owner.mWindow = loadWindow("First");
    CProgressCtrl progress(&owner, 4);
    ControlRef control = findControl(owner.mWindow, "prgb", 4);
    ASSERT_NE(control, nullptr);

    struct Case {
        int minimum, maximum, position;
        SInt16 expectMin, expectMax, expectValue;
    };
    const Case cases[] = {
        {0, 96, 50, 0, 96, 50},
        {0, 288, 193, 0, 288, 193},
        {-32768, 32767, 100000, -32768, 32767, static_cast<SInt16>(100000 - 131072)},
        {-32768, 32767, -40000, -32768, 32767, static_cast<SInt16>(-40000 + 65536)},
        {-40000, 70000, 0, static_cast<SInt16>(-40000 + 65536), static_cast<SInt16>(70000 - 65536), 0},
    };
    for (const Case& c : cases) {
        progress.SetRange(c.minimum, c.maximum);
        EXPECT_EQ(GetControlMinimum(control), c.expectMin) << c.minimum;
        EXPECT_EQ(GetControlMaximum(control), c.expectMax) << c.maximum;
        // In the last case the range wraps to a minimum of 25536 and a maximum of 4464. No
        // position fits in such a range, so only its ends are checked.
        if (c.expectMin <= c.expectMax) {
            progress.SetPos(c.position);
            EXPECT_EQ(GetControlValue(control), c.expectValue) << c.position;
        }
    }
}

// Unlike the static text, which leaves the caller's string alone when there is no window, reading
// a title then empties it. A null title is taken as an empty one, and a title of 300 characters
// reads back as 255.
TEST(Wrappers, WindowTitle) {
    CWindow none;
    none.SetWindowText("nothing to set");
    ZRString title("stale");
    none.GetWindowText(title);
    EXPECT_STREQ(title, "") << "a window that does not exist has an empty title";

    CWindow owner;
    owner.mWindow = loadWindow("First");
    owner.GetWindowText(title);
    EXPECT_STREQ(title, "First window");
    owner.SetWindowText("KV-30 Firmware Updater 1.01 (kA)");
    owner.GetWindowText(title);
    EXPECT_STREQ(title, "KV-30 Firmware Updater 1.01 (kA)");
    owner.SetWindowText(nullptr);
    owner.GetWindowText(title);
    EXPECT_STREQ(title, "");
    std::string longTitle(300, 't');
    owner.SetWindowText(longTitle.c_str());
    owner.GetWindowText(title);
    EXPECT_EQ(title.getLength(), 255);
}

// Visibility and enabled state are only observable in what a front draws.
TEST(Wrappers, ShowAndEnableReachTheFront) {
    char templ[] = "/tmp/kv30-ui-XXXXXX";
    ASSERT_NE(mkdtemp(templ), nullptr);
    std::string out = std::string(templ) + "/front";
    setenv("KV30_FRONT", "headless", 1);
    setenv("KV30_HEADLESS_OUT", out.c_str(), 1);

    CWindow owner;
    owner.mWindow = loadWindow("First");
    ShowWindow(owner.mWindow);
    CButton button(&owner, 3);
    // The four calls change one value at a time, so visible and enabled go through 1 and 0, 0 and
    // 0, 1 and 0, then 1 and 1. Each pair differs from the one before it.
    button.EnableWindow(false);
    button.ShowWindow(false);
    button.ShowWindow(true);
    button.EnableWindow(true);

    std::ifstream in(out);
    std::stringstream lines;
    lines << in.rdbuf();
    std::string text = lines.str();
    // Each search starts at the previous hit, so the states must appear in this order. The first
    // and third look for the same line, and the third has to find it again after the hidden one. A
    // state that is missing makes the later searches fail too, because they start at npos.
    size_t disabled = text.find("control push:3 kind=push visible=1 enabled=0");
    size_t hidden = text.find("control push:3 kind=push visible=0 enabled=0", disabled);
    size_t shown = text.find("control push:3 kind=push visible=1 enabled=0", hidden);
    size_t enabled = text.find("control push:3 kind=push visible=1 enabled=1", shown);
    EXPECT_NE(disabled, std::string::npos) << text;
    EXPECT_NE(hidden, std::string::npos) << text;
    EXPECT_NE(shown, std::string::npos) << text;
    EXPECT_NE(enabled, std::string::npos) << text;
    // rmdir removes only an empty folder, so the file goes first.
    unlink(out.c_str());
    rmdir(templ);
}

}  // namespace
