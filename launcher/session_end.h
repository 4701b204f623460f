// The end of the session for the GUI build. Console control events never
// reach a GUI process: at logoff and shutdown the system asks its top-level
// windows instead (WM_QUERYENDSESSION, then WM_ENDSESSION).
#pragma once

// Parent role of the GUI build: starts a thread that, once the run has gone
// on for a second, makes a top-level window that is never shown and that,
// when the session ends, does what the console handler does for logoff: ends
// the child after the same grace time and removes the run directory. Without
// the window the run goes on as before. When the application has not begun
// by then and the packer asked for it, the thread shows the progress window
// too (progress_window.h).
void watch_session_end();

// At the run's end: a window not begun yet is not made; one being made is
// waited for, a few seconds at most, so that the process does not end while
// it is being made. Returns at once when there is none.
void wait_for_session_window();
