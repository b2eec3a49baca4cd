/*
 * Sleeps by way of usleep: 20 milliseconds become 20000 microseconds.
 */
#include <unistd.h>

#include "app/FWUpdater.h"

int Sleep(int milliseconds) { return usleep(static_cast<useconds_t>(milliseconds) * 1000); }
