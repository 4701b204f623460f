// How the application is started, chosen when the executable is packed
// ("tarnwick-pack exe --module DLL" or "--run PROGRAM [--run-arg ARG]...",
// and "--ctrl-c"). The stub defines both records empty (a module start,
// console events end the run); the packer writes them.
#pragma once

#include <cstdint>

// tarnwick_start_command: empty for a module start (the payload's first
// entry is a DLL whose run_code a second copy of the launcher calls).
// Otherwise a program start: NUL-terminated strings one after another,
// ended by an empty one: the program's path inside the application folder
// (an entry path of the payload, backslashes), then each run argument as
// given, in order ("{APP_DIR}" in one stands for the folder the
// application's files are in at run time). All of it, terminators
// included, fits in kStartCommandCapacity units.
constexpr int kStartCommandCapacity = 8192;

// Bits of tarnwick_start_options.
// Ctrl+C and Ctrl+Break are the application's alone: the launcher waits
// for it to end, however long, then cleans up and returns its code. Set
// by "--ctrl-c program", and for every program start unless
// "--ctrl-c launcher" is given. Without it, an event ends the run: the
// application gets a grace period to end by itself, then is ended.
constexpr uint32_t kConsoleEventsToApplication = 1;

extern "C" const wchar_t tarnwick_start_command[kStartCommandCapacity];
extern "C" const uint32_t tarnwick_start_options;

// A program start: the packer named a program to start rather than a module.
bool program_start();
// Whether the record is whole: every string of it, and the empty one that
// ends them, within its capacity (a module start's empty record is). Only
// a whole record is read further.
bool start_command_whole();
// The program's path inside the application folder; "" for a module start.
const wchar_t* start_program();
// The run argument after `argument` (start with nullptr); null after the last.
const wchar_t* next_run_argument(const wchar_t* argument);
// Whether Ctrl+C and Ctrl+Break are the application's alone.
bool console_events_to_application();
