// The trace, for the person who must find out why a packed program does
// not start on somebody's machine: with TARNWICK_TRACE set, every launcher
// process writes a line for each decision and phase of its run, with the
// milliseconds since it started, its role and its process ID. "1" writes
// to standard error; "0" or an empty value is off; any other value names a
// file that the lines are appended to (the parent and its child write into
// the same one; the GUI launcher has no standard error). A file that cannot
// be opened is named once on standard error and the run goes on untraced.
// Unset, nothing is written and nothing is done but one test of a flag. File contents and other programs'
// variables are never traced.
#pragma once

// Reads TARNWICK_TRACE once, at the start of the process.
void trace_start();

// The role the lines name from now on ("parent", "child").
void set_trace_role(const char* role);

// Whether lines are written: callers that must work to make a line ask
// first.
bool tracing();

// One line, formatted as by swprintf ("%ls" for wide strings, "%hs" for
// narrow ones). Does nothing when not tracing.
void trace(const wchar_t* format, ...);
