// What a console control event does at each moment of the parent's run, in
// one place. Ctrl+C, Ctrl+Break, closing the console, logoff and shutdown
// reach the parent (and, sharing its console, the application):
// - before the application runs (while the run directory is found,
//   unpacked or placed, and while the application's process is created):
//   the run ends: nothing more is unpacked or started, what was made goes,
//   and the process ends with STATUS_CONTROL_C_EXIT;
// - while the application runs: Ctrl+C and Ctrl+Break are the
//   application's alone when the packer left them to it (a program start,
//   or "--ctrl-c program"): the launcher waits for it to end as always.
//   Otherwise, and for close, logoff and shutdown always, the application
//   gets a grace period to end by itself, is ended after it, the run
//   directory goes, and the process ends with STATUS_CONTROL_C_EXIT;
// - after the application ended: the same, with no application to wait for.
// The child role registers no handler.
#pragma once

#include <windows.h>

// The parent's console handler, registered before anything is loaded.
BOOL WINAPI console_event_handler(DWORD event);

// Main thread: when a console event has ended the run (the handler cleans
// up and ends the process), starts nothing more and waits for that end,
// so that the process ends with the event's code. Returns at once when no
// event has ended the run.
void stop_if_run_ended_by_event();
