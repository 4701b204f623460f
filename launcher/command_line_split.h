// Reading a process's command line by the rules the system applies to it,
// without loading the shell's library: where the program name ends.
#pragma once

// The part of `line` after its program name, exactly as it stands (the
// blanks before the first argument included). A program started with the
// same tail after another program name splits it into the same later
// arguments, by the system's rules and the C runtime's alike. The program
// name is read as the system reads it: when it begins with a quote it runs
// to the next quote, else to the next blank or tab; backslashes and quotes
// inside it mean nothing.
const wchar_t* command_line_tail(const wchar_t* line);
