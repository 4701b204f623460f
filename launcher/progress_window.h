// The GUI launcher's progress window, for a start that takes a while (a
// per-run start, a kept directory's first start or repair): the program's
// name (its version block's product name) as title and text, its icon,
// the splash image when the packer was given one, and a bar of how much of
// the payload is unpacked. The window thread (session_end.cpp) makes it
// once a start has gone on for a second without the application having
// begun, and closes it as soon as the child says the application begins,
// or when the run ends.
#pragma once

#include "launcher/window_library.h"

#include <windows.h>

// Whether the packer asked for it (GUI launchers, by default).
bool progress_window_wanted();

// Parent role, before the window thread starts: when the window is wanted,
// makes the event by which the application's beginning is told
// (start_signal.h).
void expect_application_start();
// That event; null without a progress window.
HANDLE application_start_event();
// Whether the window is to be shown (or stay): wanted, the application has
// not begun yet, and the run is not over (`run_over` not set).
bool progress_window_due(HANDLE run_over);

// Makes and shows the window; null when it cannot be made. Window thread.
HWND show_progress_window(const WindowLibrary& library);
