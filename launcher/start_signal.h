// How the child tells its parent that the application begins: an event
// that the parent makes, inheritable, and names to its child in the
// variable ZARVEL_ONEFILE_STARTED (the handle's value). The child sets it
// right before run_code and removes the variable first, so that the
// application, and the copies of the launcher it starts, never see it.
// Only a parent that shows a progress window makes one.
#pragma once

#include <windows.h>

// Parent role: makes the event (once; null when it cannot be made).
HANDLE make_start_signal();

// Parent role, before the child is created: names the event in the
// environment the child inherits.
void publish_start_signal();

// Child role, right before run_code: sets the inherited event, if there is
// one, and removes the variable.
void signal_start();

// Parent role, once a packed program has started (no child of ours tells
// then): sets the event when the program is ready for input (its first
// window waits for input; at most kReadyForInputMs), or has ended, or at
// once for a program without windows. Nothing when there is no event.
void signal_start_when_ready_for_input(HANDLE program);

// Parent role, at the start: drops a value that the parent inherited, so
// that its child only ever sees the parent's own.
void forget_start_signal();
