// A desktop for the updater's desktop front: an X server (Xvfb) on a free
// display and a session bus of the test's own, real input events through
// xdotool, screenshots read from the X server, and the accessibility tree
// as a screen reader reads it. Every wait is bounded.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "Harness.h"

namespace e2e {

// Pixels as 8-bit RGB or RGBA, row by row.
struct Picture {
    int width = 0;
    int height = 0;
    int channels = 0;
    std::string bytes;
    const unsigned char* at(int x, int y) const {
        std::size_t offset = (static_cast<std::size_t>(y) * width + x) * channels;
        return reinterpret_cast<const unsigned char*>(bytes.data()) + offset;
    }
};

// One node of an application's accessibility tree.
struct Accessible {
    std::string role;   // "push button", "label", "progress bar", ...
    std::string name;
    std::string description;
    double value = 0;   // the current value of a node with a value
    int x = 0, y = 0, width = 0, height = 0;  // in the window
    bool sensitive = false;
    bool showing = false;
    bool expanded = false;
};

class Desktop {
public:
    Desktop();   // fails the test unless the server and the bus came up
    ~Desktop();  // ends both, with everything they started

    // DISPLAY and DBUS_SESSION_BUS_ADDRESS for a program on this desktop.
    std::vector<std::string> env() const;
    ProgramResult xdotool(const std::vector<std::string>& words);

    // The id of the shown window whose title is exactly this; 0 after the bound.
    unsigned long waitWindow(const std::string& title, Seconds bound = Seconds(10));
    Picture capture(unsigned long window);
    // Captures the window until pattern shows in it (findPicture); false after the bound.
    bool waitPicture(unsigned long window, const Picture& pattern, int& x, int& y, Seconds bound = Seconds(5));

    // A program's accessibility tree, depth first; empty when it has none.
    std::vector<Accessible> accessibleTree(pid_t program);

private:
    pid_t mServer = -1;
    pid_t mBus = -1;
    std::string mDisplay;
    std::string mBusAddress;
    std::string mRuntimeDir;
};

// An RGBA picture from a PNG file (through ImageMagick).
Picture readPng(const std::string& path);
// Where pattern's opaque pixels appear unchanged in picture; false if nowhere.
bool findPicture(const Picture& picture, const Picture& pattern, int& x, int& y);

}  // namespace e2e
