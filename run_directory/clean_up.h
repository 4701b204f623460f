// Ending a still running child and removing the run directory: after the
// child has ended, and on every console control event in the parent role.
#pragma once

#include <windows.h>

BOOL WINAPI console_event_handler(DWORD event);
// What a console event and the end of the session do: no further unpacking
// or child start, then clean-up.
void end_run_for_event();
void clean_up_run();
