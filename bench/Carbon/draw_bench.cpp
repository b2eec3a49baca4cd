// Drawing the updater's window in the terminal front, on an ncurses screen
// of 100 x 40 that writes to /dev/null, with the logo and a progress value
// that changes every frame (so every frame has something to send).
#include <benchmark/benchmark.h>
#include <curses.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>

#include <CarbonTesting.h>

#include "UpdaterWindow.h"

namespace {

void BM_DrawUpdaterWindow(benchmark::State& state) {
  setenv("TERM", "xterm-256color", 1);
  setenv("LINES", "40", 1);
  setenv("COLUMNS", "100", 1);
  std::setlocale(LC_CTYPE, "C.UTF-8");
  FILE* out = std::fopen("/dev/null", "w");
  FILE* in = std::fopen("/dev/null", "r");
  SCREEN* screen = newterm(nullptr, out, in);
  if (!screen) {
    state.SkipWithError("no terminal description for xterm-256color");
    return;
  }
  {
    carbon_testing::TerminalPainter painter;
    WindowRef window = updaterWindow();
    CGImageRef image = logo();
    HIImageViewSetImage(find(window, 0x696D6167, 1), image);  // 'imag'
    CGImageRelease(image);
    const char status[] = "Device KV-30 - writing";
    SetControlData(find(window, 0x73747874, 2), 0, kControlStaticTextTextTag, sizeof status - 1, status);
    ControlRef progress = find(window, 0x70726762, 4);  // 'prgb'
    std::deque<std::string> log = {"GetEventParameter error", "a diagnostic line"};
    SInt16 value = 0;
    for (auto _ : state) {
      SetControlValue(progress, value = static_cast<SInt16>((value + 1) % 97));
      benchmark::DoNotOptimize(painter.draw(window, log, {0x70757368, 3}));  // focus on push 3
    }
  }
  endwin();
  delscreen(screen);
  std::fclose(out);
  std::fclose(in);
}
BENCHMARK(BM_DrawUpdaterWindow)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
