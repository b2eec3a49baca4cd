// carbon-demo: opens the updater's window from the bundle, shows the logo,
// and on "Update" moves the progress bar 0..96 from a worker thread while a
// main-thread timer draws; "OK" puts the window back, "Exit" or closing the
// window quits. KV30_DEMO_STEP_MS sets the worker's step (default 20 ms).
#include <Carbon/Carbon.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

namespace {

// Packs four characters with the first in the highest byte: "flsh" gives 0x666C7368. The array of
// five counts the closing zero, so a literal of another length does not compile. Being constexpr,
// it can serve as a case label.
constexpr OSType code(const char (&c)[5]) {
  return (OSType(c[0]) << 24) | (OSType(c[1]) << 16) | (OSType(c[2]) << 8) | OSType(c[3]);
}

// Shared by the main thread and the worker, hence the atomic flags. The redraw timer is touched on
// the main thread only. Worker, timer and event handlers all hold a pointer to this object, so it
// must outlive them.
struct Demo {
  WindowRef window = nullptr;
  ControlRef status = nullptr, progress = nullptr, update = nullptr, ok = nullptr, exit = nullptr;
  std::thread worker;
  std::atomic<bool> busy{false};
  std::atomic<bool> stop{false};
  EventLoopTimerRef redraw = nullptr;
  int stepMs = 20;
};

ControlRef find(WindowRef window, const char (&signature)[5], SInt32 id) {
  ControlID cid{code(signature), id};
  ControlRef control = nullptr;
  GetControlByID(window, &cid, &control);
  return control;
}

void setText(ControlRef control, const std::string& text) {
  // The length goes along, so the text needs no closing zero.
  SetControlData(control, kControlEntireControlPart, kControlStaticTextTextTag, static_cast<Size>(text.size()),
                 text.data());
}

void showLogo(WindowRef window) {
  HIViewRef view = find(window, "imag", 1);
  CFURLRef url = CFBundleCopyResourceURL(CFBundleGetMainBundle(), CFSTR("FWMERILOLogo"), CFSTR("png"), nullptr);
  // Without the picture the window still works, so each failure just returns, after releasing what
  // was created up to then.
  if (!url) return;
  CGDataProviderRef provider = CGDataProviderCreateWithURL(url);
  CFRelease(url);
  if (!provider) return;
  CGImageRef image = CGImageCreateWithPNGDataProvider(provider, nullptr, true, kCGRenderingIntentDefault);
  CGDataProviderRelease(provider);
  if (!image) return;
  HIImageViewSetImage(view, image);
  HIImageViewSetOpaque(view, false);
  HIImageViewSetAlpha(view, 1.0);
  CGImageRelease(image);
  // Below with no sibling named means behind all of them, so the logo does not cover the controls.
  HIViewSetZOrder(view, kHIViewZOrderBelow, nullptr);
  HIViewSetVisible(view, true);
}

// The worker changes the controls; the timer below draws them.
void work(Demo* demo) {
  // 97 steps, about two seconds at the default 20 ms. The stop flag is looked at between steps, so
  // a join may wait for one whole step.
  for (int step = 0; step <= 96 && !demo->stop; ++step) {
    SetControlValue(demo->progress, static_cast<SInt16>(step));
    setText(demo->status, "Working... " + std::to_string(step) + " of 96");
    std::this_thread::sleep_for(std::chrono::milliseconds(demo->stepMs));
  }
  setText(demo->status, demo->stop ? "Stopped." : "Done. Press OK.");
  HideControl(demo->update);
  ShowControl(demo->ok);
  EnableControl(demo->exit);
  // Cleared last: from here on startWork accepts a new run and Exit may quit.
  demo->busy = false;
}

// Draws while the worker runs, and takes itself away once it is idle, so
// that the window at rest costs nothing.
void redrawTimer(EventLoopTimerRef, void* data) {
  auto* demo = static_cast<Demo*>(data);
  DrawControls(demo->window);
  if (!demo->busy) {
    RemoveEventLoopTimer(demo->redraw);
    // Tells startWork to install a new timer next time, and main that there is none left to
    // remove.
    demo->redraw = nullptr;
  }
}

void startWork(Demo* demo) {
  if (demo->busy) return;
  // A finished thread stays joinable until joined, and assigning over a joinable std::thread ends
  // the program.
  if (demo->worker.joinable()) demo->worker.join();
  // Set before the timer and the thread start: a tick that found the demo idle would remove the
  // timer, and a late store could hide that the worker had finished.
  demo->busy = true;
  DisableControl(demo->exit);
  SetControlValue(demo->progress, 0);
  // The timer of the previous run may not have ticked since that run ended; it is then used again.
  if (!demo->redraw)
    InstallEventLoopTimer(GetMainEventLoop(), 0.1, 0.1, NewEventLoopTimerUPP(redrawTimer), demo, &demo->redraw);
  demo->worker = std::thread(work, demo);
}

OSStatus onCommand(EventHandlerCallRef, EventRef event, void* data) {
  auto* demo = static_cast<Demo*>(data);
  HICommand command;
  if (GetEventParameter(event, kEventParamDirectObject, typeHICommand, nullptr, sizeof command, nullptr, &command))
    return eventNotHandledErr;
  switch (command.commandID) {
    case code("flsh"):
      startWork(demo);
      return noErr;
    case code("pbok"):
      HideControl(demo->ok);
      ShowControl(demo->update);
      setText(demo->status, "Ready.");
      return noErr;
    case code("exit"):
      // Checked here as well, since the command could arrive by another way than the disabled
      // button.
      if (!demo->busy) QuitApplicationEventLoop();
      return noErr;
    default:
      // Lets the event travel on to other handlers.
      return eventNotHandledErr;
  }
}

OSStatus onClosed(EventHandlerCallRef, EventRef, void* data) {
  // Closing, unlike Exit, also works in the middle of a run: the flag ends the worker at its next
  // check, and main waits for it.
  static_cast<Demo*>(data)->stop = true;
  QuitApplicationEventLoop();
  return noErr;
}

}  // namespace

int main() {
  Demo demo;
  // Text that is not a number gives 0, and the steps then run without a pause.
  if (const char* step = std::getenv("KV30_DEMO_STEP_MS")) demo.stepMs = std::atoi(step);
  IBNibRef nib = nullptr;
  if (CreateNibReference(CFSTR("merilo_nib"), &nib) != noErr || SetMenuBarFromNib(nib, CFSTR("MenuBar")) != noErr ||
      CreateWindowFromNib(nib, CFSTR("MainWindow"), &demo.window) != noErr) {
    std::fprintf(stderr, "carbon-demo: the nib merilo_nib with MenuBar and MainWindow cannot be loaded\n");
    DisposeNibReference(nib);
    return 1;
  }
  DisposeNibReference(nib);
  demo.status = find(demo.window, "stxt", 2);
  demo.update = find(demo.window, "push", 3);
  demo.progress = find(demo.window, "prgb", 4);
  demo.ok = find(demo.window, "push", 7);
  demo.exit = find(demo.window, "push", 10);
  HideControl(find(demo.window, "popb", 5));
  DisableControl(find(demo.window, "push", 6));
  showLogo(demo.window);

  const EventTypeSpec commands{kEventClassCommand, kEventCommandProcess};
  const EventTypeSpec closed{kEventClassWindow, kEventWindowClosed};
  InstallEventHandler(GetWindowEventTarget(demo.window), NewEventHandlerUPP(onCommand), 1, &commands, &demo, nullptr);
  InstallEventHandler(GetWindowEventTarget(demo.window), NewEventHandlerUPP(onClosed), 1, &closed, &demo, nullptr);
  // A Pascal string starts with its length, here 11 (0x0b). The literal is split because the C of
  // "Carbon" would otherwise be read as another hexadecimal digit.
  Str255 title = "\x0b" "Carbon demo";
  SetWTitle(demo.window, title);
  setText(demo.status, "Press Update to move the progress bar.");
  ShowWindow(demo.window);
  std::printf("carbon-demo: window shown\n");

  RunApplicationEventLoop();

  // The worker uses demo, and destroying a joinable std::thread ends the program, so it is stopped
  // and joined before demo goes out of scope.
  demo.stop = true;
  if (demo.worker.joinable()) demo.worker.join();
  // Still set if the loop ended before the tick that would have removed it.
  if (demo.redraw) RemoveEventLoopTimer(demo.redraw);
  std::printf("carbon-demo: quit\n");
  return 0;
}
