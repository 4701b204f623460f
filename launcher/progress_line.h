// The console launcher's progress line: with kShowProgressLine, while the
// payload is unpacked, "Preparing <name>... 42%" on standard error, drawn
// again every 100 ms by a thread of its own, only when standard error is
// a console (never into a pipe or a file), and cleared before the child
// starts or a message is written.
#pragma once

// Parent role, before unpacking: starts the line when it is wanted and
// standard error is a console.
void start_progress_line();

// Stops the line's thread and clears the line. Nothing when there is none.
void clear_progress_line();
