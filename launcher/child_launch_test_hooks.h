// The command line's quoting (child_launch.h), for the unit test.
#pragma once

// Appends one argument to the command line being built, quoted so that the
// child's command-line splitting gives it back unchanged (an empty one
// gives nothing).
void append_argument(const wchar_t* argument);

// The command line built so far, and a fresh start of it.
const wchar_t* child_command_line_text();
void reset_child_command_line();
