// Splitting a command line into arguments by the rules the system applies
// to a process's own command line, without loading the shell's library.
#pragma once

#include <cstddef>

// Splits line into arguments, written one after another, each terminated,
// into text; arguments[i] points at the i-th. Answers the count (at least
// 1). An empty line gives one argument, this executable's module file name,
// as the system's function does. Aborts when text or arguments is too small:
// 2 * (length of line + 1) units and length / 2 + 1 pointers always suffice,
// but for the empty line, which needs room for the module file name.
int split_command_line(const wchar_t* line, wchar_t** arguments, size_t argument_capacity, wchar_t* text,
                       size_t text_capacity);

// The part of `line` after its program name, exactly as it stands (the
// blanks before the first argument included): what a program started with
// the same tail after another program name splits into the same later
// arguments, by any rules. The program name ends as split_command_line
// ends it.
const wchar_t* command_line_tail(const wchar_t* line);
