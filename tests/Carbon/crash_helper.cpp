// Shows a window in the terminal front, prints a line, then leaves the way
// its argument says: "exit" (exit(3) from a handler), "abort", "segv".
#include <Carbon/Carbon.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <CarbonTesting.h>

namespace {

const char* mode = "";

void leave(EventLoopTimerRef, void*) {
  std::printf("printed while the window was up\n");
  std::fflush(stdout);
  if (!std::strcmp(mode, "exit")) std::exit(3);
  if (!std::strcmp(mode, "abort")) std::abort();
  if (!std::strcmp(mode, "segv")) std::raise(SIGSEGV);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  mode = argv[1];
  std::string xml =
      "<nib version=\"1\"><window name=\"W\" title=\"Crash test\" width=\"160\" height=\"32\">"
      "<control kind=\"text\" signature=\"stxt\" id=\"2\" width=\"160\" height=\"16\" text=\"about to leave\"/>"
      "</window></nib>";
  WindowRef window = carbon_testing::windowFromNib(xml, "W");
  if (!window) return 2;
  ShowWindow(window);
  EventLoopTimerRef timer = nullptr;
  InstallEventLoopTimer(GetMainEventLoop(), 0.3, 0, leave, nullptr, &timer);
  RunApplicationEventLoop();
  return 0;
}
