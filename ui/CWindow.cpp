/*
 * Reads and writes the window title through a Str255, which holds at most 255 bytes; without a
 * window, reading gives empty text.
 */
#include "ui/CWindow.h"

CWindow::CWindow() : mWindow(nullptr) {}

CWindow::~CWindow() = default;

void CWindow::SetWindowText(const char* text) {
    if (mWindow == nullptr) return;
    ZRString title(text);
    Str255 pascal;
    title.toStr255(pascal);
    SetWTitle(mWindow, pascal);
}

void CWindow::GetWindowText(ZRString& text) const {
    if (mWindow == nullptr) {
        text.assign("");
        return;
    }
    Str255 pascal = {0};
    GetWTitle(mWindow, pascal);
    text.asString(pascal);
}
