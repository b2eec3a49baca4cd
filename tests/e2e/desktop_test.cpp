// The updater on the desktop front, in an Xvfb of the test's own, driven
// with real clicks and keys; the window is read back from the state lines,
// from screenshots and from its accessibility tree.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>

#include "Desktop.h"
#include "Harness.h"
#include "StatusTexts.h"

namespace fs = std::filesystem;

using e2e::Accessible;
using e2e::Desktop;
using e2e::Picture;
using namespace e2e::texts;
using e2e::Seconds;
using e2e::Session;
using e2e::WindowState;

namespace {

constexpr Seconds kUpdateBound(40);

// For the sanitizer builds: what GTK keeps until exit is no leak of ours.
const std::string kLeakOptions = "LSAN_OPTIONS=suppressions=" DESKTOP_LSAN_SUPPRESSIONS;

// The nib's image view and Update button, in window content pixels.
constexpr int kViewX = 16, kViewY = 16, kViewWidth = 448, kViewHeight = 80;
constexpr int kUpdateX = 16 + 136 / 2, kUpdateY = 240 + 16 / 2;
// GTK's frame around a window it decorates itself.
constexpr int kFrame = 5;
// The header bar's close button, from the window's top right corner.
constexpr int kCloseFromRight = 27, kCloseFromTop = 27;

std::string logoPath() {
    return (fs::path(FWUPDATER).parent_path().parent_path() / "Resources" / "FWMERILOLogo.png").string();
}

class DesktopFront : public ::testing::Test {
protected:
    Desktop desktop;
    Session s;
    std::string device;
    unsigned long window = 0;

    void start(const std::vector<std::string>& extra = {}) {
        std::vector<std::string> env = desktop.env();
        env.push_back("KV30_FRONT=");
        env.push_back(kLeakOptions);
        env.insert(env.end(), extra.begin(), extra.end());
        s.startUpdater(env);
        window = desktop.waitWindow(kTitle);
        ASSERT_NE(window, 0u) << "no window titled \"" << kTitle << "\"";
        ASSERT_EQ(desktop.xdotool({"windowfocus", "--sync", std::to_string(window)}).exitCode, 0);
    }

    void startWithDevice() {
        device = s.plug();
        start();
        ASSERT_TRUE(s.waitForStatus(kConnected100));
    }

    // Where the window's content starts on the screen, found by the logo's
    // pixels centred in the image view.
    bool contentOrigin(int& x, int& y) {
        Picture logo = e2e::readPng(logoPath());
        if (!desktop.waitPicture(window, logo, x, y)) return false;
        x -= kViewX + (kViewWidth - logo.width) / 2;
        y -= kViewY + (kViewHeight - logo.height) / 2;
        return true;
    }

    void click(int x, int y) {
        ASSERT_EQ(desktop.xdotool({"mousemove", "--window", std::to_string(window), std::to_string(x),
                                   std::to_string(y), "click", "1"})
                      .exitCode,
                  0);
    }

    void key(const std::string& keys) { ASSERT_EQ(desktop.xdotool({"key", keys}).exitCode, 0); }

    bool waitStatus(const std::string& text, Seconds bound = kUpdateBound) { return s.waitForStatus(text, bound); }

    // The accessibility tree once it holds this node: a program's tree is
    // published a moment after its window shows.
    std::vector<Accessible> readWhenThere(const std::string& role, const std::string& name);

    void expectGoneWhole() {
        EXPECT_EQ(s.waitExit(), 0);
        EXPECT_FALSE(e2e::ipcsShowsFlag(s.updaterPid())) << "the flag outlived the updater";
        std::ifstream in(s.file("stderr"));
        std::string err((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(err.find("Carbon:"), std::string::npos) << err;
        EXPECT_EQ(err.find("CRITICAL"), std::string::npos) << err;
        EXPECT_EQ(err.find("WARNING"), std::string::npos) << err;
    }
};

const Accessible* find(const std::vector<Accessible>& tree, const std::string& role, const std::string& name) {
    auto it = std::find_if(tree.begin(), tree.end(),
                           [&](const Accessible& a) { return a.role == role && (name.empty() || a.name == name); });
    return it == tree.end() ? nullptr : &*it;
}

TEST_F(DesktopFront, StartsWithTheDeviceAndEndsByMnemonic) {
    startWithDevice();
    const WindowState& w = s.window();
    EXPECT_EQ(w.title, kTitle);
    EXPECT_TRUE(w.control("push:3").enabled);

    Picture logo = e2e::readPng(logoPath());
    ASSERT_GT(logo.width, 0);
    int x = 0, y = 0;
    ASSERT_TRUE(contentOrigin(x, y)) << "the logo's pixels are not on the screen";
    EXPECT_EQ(x, kFrame) << "the logo sits centred in its image view";

    // What a screen reader finds.
    std::vector<Accessible> tree = readWhenThere("label", kConnected100);
    std::string read;
    for (const Accessible& a : tree) read += a.role + " \"" + a.name + "\"\n";
    ASSERT_NE(find(tree, "label", kConnected100), nullptr) << "the status line is not read:\n" << read;
    const Accessible* update = find(tree, "push button", "Update");
    ASSERT_NE(update, nullptr) << read;
    EXPECT_TRUE(update->sensitive);
    const Accessible* verify = find(tree, "push button", "Verify");
    ASSERT_NE(verify, nullptr);
    EXPECT_FALSE(verify->sensitive);
    EXPECT_EQ(find(tree, "push button", "OK"), nullptr) << "a hidden button is not read";
    const Accessible* progress = find(tree, "progress bar", "");
    ASSERT_NE(progress, nullptr);
    EXPECT_EQ(progress->value, 0);

    key("alt+x");  // Exit's mnemonic
    expectGoneWhole();
}

TEST_F(DesktopFront, UpdateByClickClosedByItsCloseButton) {
    startWithDevice();
    int x = 0, y = 0;
    ASSERT_TRUE(contentOrigin(x, y));
    click(x + kUpdateX, y + kUpdateY);
    ASSERT_TRUE(s.waitFor([](const WindowState& w) { return w.control("prgb:4").value >= 120; }, kUpdateBound));
    // Past the first 96 steps: read as a fraction, the value would be below 1.
    std::vector<Accessible> tree;
    auto readProgress = [&] {
        tree = desktop.accessibleTree(s.updaterPid());
        const Accessible* p = find(tree, "progress bar", "");
        return p ? p->value : -1;
    };
    double value = -1;
    kv30test::waitUntil(
        [&] {
            value = readProgress();
            return value >= 120;
        },
        Seconds(10));
    EXPECT_GE(value, 120) << "the progress is read in the control's own numbers";
    EXPECT_LE(value, 288);
    ASSERT_TRUE(waitStatus(kSuccess));
    const std::vector<std::string> expected = {
        kConnected100 + " - writing", kConnected100 + " - verifying", kConnected100, kConnected100 + " - commit",
        "Unplug the device now", kIdle, "wait for device attaching...", kConnected101, kSuccess};
    EXPECT_EQ(s.window().statusesFrom(expected.front()), expected);
    EXPECT_EQ(s.dump(device), Session::bundleImage());

    s.sim({"unplug", device});
    ASSERT_TRUE(s.waitFor([](const WindowState& w) { return w.control("push:10").enabled; }));
    Picture shot = desktop.capture(window);
    click(shot.width - kCloseFromRight, kCloseFromTop);
    ASSERT_TRUE(s.waitFor([](const WindowState& w) { return !w.windowVisible; }));
    expectGoneWhole();
}

// Tab, Shift-Tab and Enter start the update; Escape closes the window
// while it writes, which ends the update and the application.
TEST_F(DesktopFront, KeyboardOnlyAndClosingDuringTheUpdate) {
    startWithDevice();
    std::string before = s.dump(device);
    key("Tab");        // Update to Exit: Verify is disabled
    key("shift+Tab");  // back to Update
    key("Return");
    ASSERT_TRUE(waitStatus(kConnected100 + " - writing", Seconds(10)));
    key("Escape");
    ASSERT_TRUE(s.waitFor([](const WindowState& w) { return !w.windowVisible; }));
    // Off the screen while the close handler still waits for the update to stop.
    EXPECT_TRUE(kv30test::waitUntil([&] { return desktop.waitWindow(kTitle, Seconds(0)) == 0; }, Seconds(2)))
        << "the window is off the screen";
    EXPECT_TRUE(s.updaterRunning());
    expectGoneWhole();
    EXPECT_NE(s.updaterStdout().find("Write failed at address"), std::string::npos) << s.updaterStdout();
    EXPECT_EQ(s.dump(device), before);
}

std::string spoken(const std::vector<Accessible>& tree) {
    std::string read;
    for (const Accessible& a : tree)
        read += a.role + " \"" + a.name + "\" (" + a.description + ")" + (a.expanded ? " expanded" : "") + " at " +
                std::to_string(a.y) + "+" + std::to_string(a.height) + "\n";
    return read;
}

std::vector<Accessible> DesktopFront::readWhenThere(const std::string& role, const std::string& name) {
    std::vector<Accessible> tree;
    kv30test::waitUntil(
        [&] {
            tree = desktop.accessibleTree(s.updaterPid());
            return find(tree, role, name) != nullptr;
        },
        Seconds(10));
    return tree;
}

// The lines of the details area, the pane that shows them, and whether the
// newest of them is wholly in that pane.
struct OutputArea {
    const Accessible* pane = nullptr;
    std::vector<const Accessible*> lines;
    bool newestInView() const {
        if (!pane || lines.empty()) return false;
        const Accessible& last = *lines.back();
        return last.height > 0 && last.y >= pane->y && last.y + last.height <= pane->y + pane->height;
    }
    int count(const std::string& line) const {
        return static_cast<int>(std::count_if(lines.begin(), lines.end(),
                                              [&](const Accessible* a) { return a->name == line; }));
    }
};

OutputArea outputArea(const std::vector<Accessible>& tree) {
    OutputArea area;
    auto output = std::find_if(tree.begin(), tree.end(), [](const Accessible& a) { return a.name == "Output"; });
    if (output == tree.end() || output == tree.begin()) return area;
    area.pane = &*(output - 1);
    for (auto a = output + 1; a != tree.end() && a->role == "label"; ++a) area.lines.push_back(&*a);
    return area;
}

// The reason of a failed write, printed by the program, opens the details
// by itself, where a screen reader reads it; after a second failure, with
// more lines than fit, the newest one is in view.
TEST_F(DesktopFront, AFailureOpensTheDetailsWithItsReason) {
    startWithDevice();
    std::vector<Accessible> tree = readWhenThere("push button", "Details");
    const Accessible* details = find(tree, "push button", "Details");
    ASSERT_NE(details, nullptr) << spoken(tree);
    EXPECT_FALSE(details->expanded) << "collapsed while nothing failed";

    const std::string reason = "Write failed at address 0x0140.";
    int x = 0, y = 0;
    ASSERT_TRUE(contentOrigin(x, y));
    auto failWrite = [&](int times) {
        s.sim({"fault", "set", device, "fail-write", "5"});
        click(x + kUpdateX, y + kUpdateY);
        ASSERT_TRUE(waitStatus(kFailed));
        ASSERT_TRUE(kv30test::waitUntil([&] {
            tree = desktop.accessibleTree(s.updaterPid());
            OutputArea area = outputArea(tree);
            return area.count(reason) == times && area.newestInView();
        })) << spoken(tree);
    };
    failWrite(1);
    details = find(tree, "push button", "Details");
    ASSERT_NE(details, nullptr);
    EXPECT_TRUE(details->expanded);
    EXPECT_EQ(details->description, reason);
    EXPECT_NE(s.updaterStdout().find(reason), std::string::npos) << "passed on to standard output as well";

    s.sim({"unplug", device});
    device = s.plug();
    ASSERT_TRUE(waitStatus(kConnected100));
    failWrite(2);
    OutputArea area = outputArea(tree);
    EXPECT_GT(area.lines.back()->y + area.lines.back()->height - area.lines.front()->y, area.pane->height)
        << "the lines fit without scrolling";
}

// At start no device is there and Update cannot be pressed; once the
// device arrives, Enter presses Update rather than the button the focus
// had to go to meanwhile.
TEST_F(DesktopFront, EnterAfterTheDeviceArrivesPressesUpdate) {
    start();
    ASSERT_TRUE(s.waitFor([](const WindowState& w) { return w.status() == kIdle && !w.control("push:3").enabled; }));
    std::string before;
    device = s.plug();
    ASSERT_TRUE(waitStatus(kConnected100, Seconds(10)));
    ASSERT_TRUE(s.waitFor([](const WindowState& w) { return w.control("push:3").enabled; }));
    before = s.dump(device);
    key("Return");
    ASSERT_TRUE(waitStatus(kConnected100 + " - writing", Seconds(10)));
    EXPECT_TRUE(s.updaterRunning());
    key("Escape");
    expectGoneWhole();
    EXPECT_EQ(s.dump(device), before);
}

// Unless the person moved the focus meanwhile: then it stays where they put it.
TEST_F(DesktopFront, AFocusThePersonMovedStaysWhereTheyPutIt) {
    start();
    ASSERT_TRUE(s.waitFor([](const WindowState& w) { return w.status() == kIdle && !w.control("push:3").enabled; }));
    key("Tab");  // from Exit, the one button that can be pressed, to Details
    device = s.plug();
    ASSERT_TRUE(waitStatus(kConnected100, Seconds(10)));
    ASSERT_TRUE(s.waitFor([](const WindowState& w) { return w.control("push:3").enabled; }));
    key("Return");
    std::vector<Accessible> tree;
    ASSERT_TRUE(kv30test::waitUntil([&] {
        tree = desktop.accessibleTree(s.updaterPid());
        const Accessible* details = find(tree, "push button", "Details");
        return details && details->expanded;
    })) << spoken(tree);
    EXPECT_EQ(s.window().status(), kConnected100);
    key("Escape");
    expectGoneWhole();
}

// The menu follows the desktop: Quit shows and answers Ctrl+Q, and Ctrl+X
// (Cut there) leaves the program running, as the next key's effect shows.
TEST_F(DesktopFront, QuitIsControlQ) {
    startWithDevice();
    std::vector<Accessible> tree = readWhenThere("menu item", "KV-30 Firmware Updater");
    const Accessible* menu = find(tree, "menu item", "KV-30 Firmware Updater");
    ASSERT_NE(menu, nullptr) << spoken(tree);
    int x = menu->x + menu->width / 2, y = menu->y + menu->height / 2;
    click(x, y);
    ASSERT_TRUE(kv30test::waitUntil([&] {
        tree = desktop.accessibleTree(s.updaterPid());
        return find(tree, "menu item", "Quit") != nullptr;
    })) << spoken(tree);
    EXPECT_NE(find(tree, "label", "Ctrl+Q"), nullptr) << spoken(tree);
    EXPECT_EQ(find(tree, "label", "Ctrl+X"), nullptr);
    click(x, y);
    ASSERT_TRUE(kv30test::waitUntil([&] {
        tree = desktop.accessibleTree(s.updaterPid());
        return find(tree, "menu item", "Quit") == nullptr;
    })) << spoken(tree);

    key("ctrl+x");
    key("alt+d");
    ASSERT_TRUE(kv30test::waitUntil([&] {
        tree = desktop.accessibleTree(s.updaterPid());
        const Accessible* details = find(tree, "push button", "Details");
        return details && details->expanded;
    })) << spoken(tree);
    EXPECT_TRUE(s.updaterRunning());

    key("ctrl+q");
    expectGoneWhole();
}

// Without its logo the window still comes up; the menu's Quit key ends it.
TEST_F(DesktopFront, MissingLogo) {
    fs::path copy = fs::path(s.dir()) / "FWUpdater.app";
    fs::copy(fs::path(FWUPDATER).parent_path().parent_path().parent_path(), copy, fs::copy_options::recursive);
    fs::remove(copy / "Contents/Resources/FWMERILOLogo.png");
    s.useProgram((copy / "Contents/MacOS/FWUpdater").string());
    device = s.plug();
    start();
    ASSERT_TRUE(s.waitForStatus(kConnected100));
    auto image = std::find_if(s.window().lines.begin(), s.window().lines.end(),
                              [](const std::string& l) { return l.rfind("control imag:1 ", 0) == 0; });
    ASSERT_NE(image, s.window().lines.end());
    EXPECT_NE(image->find("image=none"), std::string::npos) << *image;
    key("ctrl+q");
    expectGoneWhole();
}

// A display that cannot be opened: one line says so and the headless front
// takes over, whether the desktop front was asked for or only possible.
TEST(DesktopFallback, DisplayThatCannotBeOpened) {
    for (const char* asked : {"KV30_FRONT=desktop", "KV30_FRONT="}) {
        SCOPED_TRACE(asked);
        Session s;
        s.startUpdater({asked, "DISPLAY=:9999", "WAYLAND_DISPLAY=", kLeakOptions});
        ASSERT_TRUE(s.waitFor([](const WindowState& w) { return w.windowVisible; }));
        s.send("close");
        EXPECT_EQ(s.waitExit(), 0);
        std::string err;
        std::ifstream in(s.file("stderr"));
        for (std::string line; std::getline(in, line);)
            if (line.rfind("Carbon:", 0) == 0) err += line + "\n";
        EXPECT_EQ(err, "Carbon: the display cannot be opened; using the headless front\n");
    }
}

}  // namespace
