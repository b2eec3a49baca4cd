// A redraw of the updater's window on the desktop front while an update
// runs: a new progress value (and now and then a new status text) brought
// to the widgets, and then painted by GTK. Main-thread CPU time per frame;
// needs a display (bench/Carbon/desktop.sh runs it under Xvfb).
#include <benchmark/benchmark.h>
#include <gtk/gtk.h>

#include <cstdlib>
#include <cstring>
#include <ctime>

#include "UpdaterWindow.h"

namespace {

double threadSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + t.tv_nsec * 1e-9;
}

bool painted = false;
void afterPaint(GdkFrameClock*, gpointer) { painted = true; }

struct Shown {
  WindowRef window = nullptr;
  ControlRef progress = nullptr;
  ControlRef status = nullptr;
  bool ok = false;
};

// The window shown once for the whole program, on the desktop front.
Shown& shown() {
  static Shown s = [] {
    Shown s;
    setenv("KV30_FRONT", "desktop", 1);
    s.window = updaterWindow();
    if (!s.window) return s;
    CGImageRef image = logo();
    HIImageViewSetImage(find(s.window, 0x696D6167, 1), image);  // 'imag'
    CGImageRelease(image);
    s.progress = find(s.window, 0x70726762, 4);  // 'prgb'
    s.status = find(s.window, 0x73747874, 2);    // 'stxt'
    SetControlMaximum(s.progress, 288);
    ShowWindow(s.window);
    for (int i = 0; i < 200 && !painted; ++i) {
      CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.01, false);
      GList* toplevels = gtk_window_list_toplevels();
      if (toplevels && !g_object_get_data(G_OBJECT(toplevels->data), "bench")) {
        GtkWidget* w = GTK_WIDGET(toplevels->data);
        if (GdkFrameClock* clock = gtk_widget_get_frame_clock(w)) {
          g_signal_connect(clock, "after-paint", G_CALLBACK(afterPaint), nullptr);
          g_object_set_data(G_OBJECT(w), "bench", w);
        }
      }
      g_list_free(toplevels);
    }
    s.ok = painted;
    return s;
  }();
  return s;
}

// The shown window; null, with the benchmark skipped, where none was painted.
Shown* shownOrSkip(benchmark::State& state) {
  Shown& s = shown();
  if (s.ok) return &s;
  state.SkipWithError("no window was painted (is DISPLAY set?)");
  return nullptr;
}

void change(Shown& s, SInt16& value) {
  value = static_cast<SInt16>((value + 1) % 289);
  SetControlValue(s.progress, value);
  if (value % 96 == 0) {
    const char* text = value == 96 ? "KV-30 - version 1.00(kA) connected - verifying"
                                   : "KV-30 - version 1.00(kA) connected - writing";
    SetControlData(s.status, 0, kControlStaticTextTextTag, static_cast<Size>(std::strlen(text)), text);
  }
}

// The model's change brought to the widgets: the front's redraw source.
void BM_DesktopRedrawToWidgets(benchmark::State& state) {
  Shown* s = shownOrSkip(state);
  if (!s) return;
  SInt16 value = 0;
  for (auto _ : state) {
    change(*s, value);
    double t0 = threadSeconds();
    CFRunLoopRunInMode(kCFRunLoopDefaultMode, 1.0, true);
    state.SetIterationTime(threadSeconds() - t0);
  }
}
BENCHMARK(BM_DesktopRedrawToWidgets)->UseManualTime()->Unit(benchmark::kMicrosecond);

// And painted: every main-thread cycle until GTK has drawn the frame.
void BM_DesktopRedrawPainted(benchmark::State& state) {
  Shown* s = shownOrSkip(state);
  if (!s) return;
  SInt16 value = 0;
  for (auto _ : state) {
    change(*s, value);
    painted = false;
    double cpu = 0;
    for (int i = 0; i < 1000 && !painted; ++i) {
      double t0 = threadSeconds();
      CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.1, true);
      cpu += threadSeconds() - t0;
    }
    state.SetIterationTime(cpu);
  }
}
// Frames come at the display's rate, so a fixed count keeps the run short.
BENCHMARK(BM_DesktopRedrawPainted)->UseManualTime()->Iterations(200)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
