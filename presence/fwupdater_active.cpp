// Lets scripts and other programs ask whether a firmware updater runs.
#include "presence/fwupdate.h"

int main() { return fwUpdaterActive() ? 0 : 1; }
