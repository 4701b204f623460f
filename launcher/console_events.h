// What a console control event does at each stage of the parent's run, in
// one place: the table kEventAtStage in console_events.cpp, one row per
// stage that run_as_parent names. Ctrl+C, Ctrl+Break, closing the console,
// logoff and shutdown reach the parent (and, sharing its console, the
// application). Before the application runs the run ends: nothing more is
// unpacked or started, what was made goes, and the process ends with
// STATUS_CONTROL_C_EXIT. While it runs, Ctrl+C and Ctrl+Break are the
// application's alone when the packer left them to it (a program start, or
// "--ctrl-c program"); otherwise the application gets a grace period, is
// ended after it, and the run ends as before. A later kept start of a
// module runs the application in the launcher's own process and registers
// no handler, as the child role never does: the events are the
// application's, as for the program started directly.
#pragma once

#include <windows.h>

// The parent's stages, in their order; the run sequence names each as it
// enters it.
enum class RunStage {
    preparing,    // run directory found, stale runs swept, kept folder checked
    unpacking,    // the run directory made and the payload written into it
    placing,      // kept mode: the unpacked folder placed as the kept one, or
                  // the kept one repaired from it
    starting,     // the application's process being created
    running,      // the application runs
    ending,       // copies of the launcher waited for, the run directory removed
    in_process,   // a later kept start: the application runs in this process
};
void enter_stage(RunStage stage);

// The parent's console handler, registered before anything is loaded.
BOOL WINAPI console_event_handler(DWORD event);

// Main thread: when a console event has ended the run (the handler cleans
// up and ends the process), starts nothing more and waits for that end,
// so that the process ends with the event's code. Returns at once when no
// event has ended the run.
void stop_if_run_ended_by_event();
