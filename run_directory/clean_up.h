// Ending a still running child and removing the run directory: after the
// child has ended, on every console control event in the parent role, and
// when the parent ends on a failure of its own.
#pragma once

#include <windows.h>

// What a console event and the end of the session do: no further unpacking
// or child start, then clean-up.
void end_run_for_event();
// The clean-up on the calling thread alone: what a console event, the end
// of the session and the parent's own failures run.
void clean_up_run();
// The main thread's clean-up once the child and its copies have ended:
// the removal's files are checked and deleted by helper threads too (one
// fewer than the processors the process may use). Never on a console
// event's thread: starting a thread takes the loader's lock, which the main
// thread may hold there.
void clean_up_run_at_end();
// The parent's own failures once the run has begun unpacking (the decode
// and unpack errors, a refused entry path, a child that cannot be started,
// an abnormal end): the same clean-up, before the process ends. Runs once;
// does nothing before the run-directory flag is set, so never in the child.
void clean_up_after_failure();
