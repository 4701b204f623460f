// Process-wide items shared by the run sequence and the console control
// handler's thread. The run directory is complete before the run-directory
// flag is set (the handler reads it only after that) and read-only
// afterwards; the others are atomic.
#pragma once

#include <windows.h>

#include <atomic>

constexpr unsigned kRunDirectoryCapacity = 4096;

extern wchar_t run_directory[kRunDirectoryCapacity];
// Set once the payload reader is open, in the parent role: from then on
// clean-up removes the run directory and the marker.
extern std::atomic<bool> run_directory_flag;
// Set once this process has made the run directory itself. Only then is the
// directory removed: one that was there first was planted under the run's
// name and is not ours.
extern std::atomic<bool> run_directory_made;
// The running child; stored once, taken only by exchange, so that exactly
// one thread owns it afterwards.
extern std::atomic<HANDLE> child_process;
// Set by the console control handler before its clean-up. The main thread
// may still be unpacking then: it stops writing, starts no child (or ends
// the one it has just started) and cleans up after itself.
extern std::atomic<bool> console_event_seen;
// Set while the main thread unpacks, from before the run marker is made up
// to the end of the entry loop. After a console event the handler waits for
// it to clear, so that nothing is written after the removal.
extern std::atomic<bool> unpacking;
// Set while the main thread starts a child, up to the moment the child is
// in child_process (or ended, after an event). The handler waits for it to
// clear, so that the process does not end with a child half started.
extern std::atomic<bool> child_launch_in_progress;
// Set once the application's process is running (the child, or the packed
// program), before child_launch_in_progress clears: from then on a Ctrl+C
// that the packer left to the application is its alone.
extern std::atomic<bool> application_running;

// Polls flag until it holds wanted or limit_ms have passed; true when it
// does. For the few short waits between the main thread and the handler.
bool wait_for_flag(const std::atomic<bool>& flag, bool wanted, DWORD limit_ms);
