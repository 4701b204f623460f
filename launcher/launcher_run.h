#pragma once

// The whole run of one launcher process, in the parent or the child role.
// Returns the process exit status.
int launcher_run(int argc, wchar_t** argv);

// Set by the GUI entry point before the run begins.
extern bool gui_entry;
