// Lets scripts and other programs ask whether a firmware updater runs.
#include <cstdio>
#include <cstring>

#include "presence/fwupdate.h"

int main(int argc, char** argv) {
    bool help = false;
    // An unknown argument ends the run at once with status 2, even after a valid --help, so a
    // usage error never prints the help as well.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0) {
            help = true;
        } else if (std::strcmp(argv[i], "--version") != 0) {
            std::fprintf(stderr, "fwupdater-active: unknown argument \"%s\" (it takes only --help or --version)\n",
                         argv[i]);
            return 2;
        }
    }
    if (help) {
        std::puts("Usage: fwupdater-active [--help | --version]\n"
                  "Tells whether a firmware updater runs, by the flag it keeps in shared memory.\n"
                  "Exit status: 0 an updater runs, 1 none runs, 2 an argument it does not take.");
        return 0;
    }
    // --help has returned by now, so any argument left is --version.
    if (argc > 1) {
        std::puts("fwupdater-active " KV30_VERSION);
        return 0;
    }
    // Turns the answer round for the shell: 1 for a running updater becomes exit status 0.
    return fwUpdaterActive() ? 0 : 1;
}
