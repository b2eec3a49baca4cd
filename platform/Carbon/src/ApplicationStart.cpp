// The application's process start. An application's main takes no arguments,
// yet from a shell it should answer --help and --version like any other
// program, and refuse what it does not take before a window, a flag or a
// device is touched. So this runs before main: glibc hands argc and argv to
// every .init_array entry, and an application links this file through
// carbon_application_start(), which also gives the texts of its own.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ApplicationText.h"  // CARBON_PROGRAM, CARBON_SUMMARY, CARBON_VERSION

namespace {

constexpr int kUsageStatus = 2;

// The platform's side of the help: the fronts, the kernel's socket, the statuses.
// clang-format off
constexpr char kHelp[] =
    "Usage: " CARBON_PROGRAM " [--help | --version]\n"
    "\n" CARBON_PROGRAM ": " CARBON_SUMMARY "\n"
    "\n"
    "It takes no other arguments and reads no configuration file; these\n"
    "variables choose how it is shown and where it finds the kernel:\n"
    "\n"
    "  KV30_FRONT         desktop, terminal or headless: which front shows the\n"
    "                     window. Default: desktop when DISPLAY or WAYLAND_DISPLAY\n"
    "                     is set, else terminal when standard input and output\n"
    "                     are terminals, else headless.\n"
    "  GSK_RENDERER       GTK's renderer for the desktop front (without a GPU and\n"
    "                     unset: cairo).\n"
    "  KV30_HEADLESS_OUT  where the headless front writes the window's state lines.\n"
    "  KV30_HEADLESS_IN   where it reads commands: press SIG:N, command CODE, close.\n"
    "  KV30_SIM_SOCKET    the kernel's socket. Default:\n"
    "                     $XDG_RUNTIME_DIR/kv30-sim/kernel.sock, else\n"
    "                     /tmp/kv30-sim-<uid>/kernel.sock; its folder must be the\n"
    "                     user's own, mode 0700.\n"
    "  KV30_SYSROOT       folder under which absolute property-list paths (the\n"
    "                     driver's Info.plist) are read.\n"
    "\n"
    "Exit status: 0 when the window has closed, and after --help or --version;\n"
    "1 when it cannot start (one line says why); 2 for an argument it does not\n"
    "take; 130 when a second stop signal (Ctrl-C) ends it while it is held up.\n";
// clang-format on

void startApplication(int argc, char** argv, char**) {
  bool help = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0) {
      help = true;
    } else if (std::strcmp(argv[i], "--version") != 0) {
      std::fprintf(stderr, "%s: unknown argument \"%s\" (it takes only --help or --version)\n", CARBON_PROGRAM,
                   argv[i]);
      std::exit(kUsageStatus);
    }
  }
  if (argc < 2) return;
  std::fputs(help ? kHelp : CARBON_VERSION "\n", stdout);
  std::exit(std::fflush(stdout) == 0 ? 0 : 1);
}

}  // namespace

__attribute__((section(".init_array"), used)) void (*const carbonApplicationStart)(int, char**,
                                                                                   char**) = startApplication;
