// Stand-in for the Window Manager calls: titles and showing.
#include <algorithm>
#include <cstring>

#include "Front.h"

void SetWTitle(WindowRef window, ConstStr255Param title) {
  if (!window || !title) return;
  std::string text(reinterpret_cast<const char*>(title + 1), title[0]);
  bool changed = false;
  {
    std::lock_guard<std::mutex> hold(carbon::modelLock());
    changed = window->title != text;
    window->title.swap(text);
    carbon::Front* front = carbon::currentFront();
    if (changed && front && window->visible) front->windowChanged(window);
  }
  if (changed) carbon::noteRedraw();
}

void GetWTitle(WindowRef window, Str255 title) {
  if (!title) return;
  title[0] = 0;
  if (!window) return;
  std::lock_guard<std::mutex> hold(carbon::modelLock());
  std::size_t n = std::min<std::size_t>(window->title.size(), 255);
  title[0] = static_cast<unsigned char>(n);
  std::memcpy(title + 1, window->title.data(), n);
}

void ShowWindow(WindowRef window) {
  if (!window) return;
  carbon::startFront();
  {
    std::lock_guard<std::mutex> hold(carbon::modelLock());
    if (window->visible) return;
    window->visible = true;
    // A window that appears is written whole, so a reader of the headless
    // lines never needs the nib.
    carbon::Front* front = carbon::currentFront();
    front->windowChanged(window);
    for (const auto& c : window->controls) front->controlChanged(window, c->state);
  }
  carbon::noteRedraw();
}
