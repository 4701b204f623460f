// Starting the child: a second copy of this executable, given the user's
// arguments, the standard handles and the current environment.
#pragma once

#include <cstdint>

// Starts the child, waits for it and answers its exit code (1 when it
// cannot be read, or when clean-up took the child first). Ends the process
// with a message when the child cannot be created.
uint32_t launch_child();

// The process ID of the child that launch_child started; 0 when none was.
uint32_t launched_child_id();

// Appends one argument to the child command line, quoted so that the
// child's command-line splitting gives it back unchanged.
void append_argument(const wchar_t* argument);

// The child command line built so far (for checks of the quoting rules).
const wchar_t* child_command_line_text();
void reset_child_command_line();
