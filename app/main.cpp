#include <cstdio>

#include "app/FWUpdater.h"

int main() {
    // Diagnostic lines must reach a pipe as they happen, not at exit.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    FWUpdater updater;
    return updater.run();
}
