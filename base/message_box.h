// A failure that nobody would see otherwise: a program started from the
// desktop has no console, and its standard streams lead nowhere. There the
// reporters show their one line in a message box as well, titled with the
// program's name. USER32 is loaded only then.
#pragma once

// Turns the box on, for the rest of the process (the GUI entry, at its
// start; a console program always has somewhere to write).
void show_unseen_failures_in_a_box();

// Shows `line` in a box when the box is on and the standard stream
// `std_handle` (STD_OUTPUT_HANDLE, STD_ERROR_HANDLE) is neither a console,
// a pipe nor a file: a failure's, or with `warning` a warning's, after
// which the run goes on. Returns once the box is closed.
void show_where_unseen(unsigned long std_handle, const wchar_t* line, bool warning = false);
