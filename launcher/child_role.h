// The child role: recognising the parent, and handing the process over to
// the application module.
#pragma once

// True when ZARVEL_ONEFILE_PARENT names a live process that runs this very
// executable (compared in canonical form); then the trace names this
// process the child. Ends the process when the parent's file name is too
// long to be compared: a child taken for a parent would start yet another.
bool recognise_parent();

// True when process `process_id` runs this very executable (compared in
// canonical form); `cut` tells that its name was too long to compare.
bool runs_this_executable(unsigned long process_id, bool& cut);

// Loads the application module with the run directory on its DLL search
// path and returns what its run_code returns. Ends the process with a
// message when the module or its entry point is missing.
int run_application_module(int argc, wchar_t** argv, const wchar_t* module_path, const wchar_t* run_directory);
