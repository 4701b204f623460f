// Ending a still running child and removing the run directory: after the
// child has ended, and on every console control event in the parent role.
#pragma once

#include <windows.h>

BOOL WINAPI console_event_handler(DWORD event);
void clean_up_run();
