// Why the application module could not be loaded, for the trace: the
// parent's run directory that is not there, or the DLL that the loader
// could not find, found by walking the module's imports and loading each
// as the loader would (and, for one that is in the folder but does not
// load, its own imports in turn). The message line stays what it is. The
// imports that load run their set-up as they would have in the module's
// load: the process ends right after, with the message.
#pragma once

// Writes the reason to the trace; does nothing when not tracing.
void trace_why_module_not_loaded(const wchar_t* module_path, const wchar_t* run_directory);
