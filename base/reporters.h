// The launcher's ways of ending with a message, the texts of messages.h.
// None returns but the warning.
//   fail_with_message:        text and newline on stdout, exit code 2
//   fail_with_system_error:   "text ([Error n] system text)" on stderr, exit code 2
//   fail_to_open_for_writing: the open failure with its path on stderr, exit code 2
//   fail_with_run_base:       the folder for run directories that cannot be
//                             made or used, and why, on stderr, exit code 2
//   fail_template_expansion:  the template that failed on stderr, abort
//   warn_kept_directory_not_used: the kept directory that is not trusted, on
//                             stderr; returns, and the run goes on
//   warn_kept_directory_stranger: the same for a kept directory that holds
//                             what could change what loads, and that file
//   warn_kept_directory_not_repaired: a kept directory that could not be
//                             repaired, and why; returns
//   warn_written_files_left:  a folder of another payload that keeps files
//                             the application wrote; returns
//   warn_trace_not_opened:    the trace file that cannot be opened, and why;
//                             returns, and the run goes on untraced
//   warn_user_copy_kept:      a changed payload file, and where the changed
//                             copy is kept; returns
// Each of them runs what set_before_message registered before it writes;
// each that ends the process, and abort() under configure_abnormal_end, runs
// what set_before_failure_exit registered before the process ends. The
// parent registers both at its start: the progress line's clearing, and the
// clean-up that removes the run directory and its marker once it has begun
// unpacking.
#pragma once

#include <cstdint>

// Set once, at the parent's start, on the main thread; null registers
// nothing.
void set_before_message(void (*step)());
void set_before_failure_exit(void (*step)());

[[noreturn]] void fail_with_message(const char* text);
[[noreturn]] void fail_template_expansion(const wchar_t* template_text);
[[noreturn]] void fail_with_system_error(const char* text, uint32_t error);
[[noreturn]] void fail_to_open_for_writing(const wchar_t* path);
[[noreturn]] void fail_with_run_base(const wchar_t* base, uint32_t error);
void warn_kept_directory_not_used(const wchar_t* directory);
void warn_kept_directory_stranger(const wchar_t* directory, const wchar_t* file);
void warn_kept_directory_not_repaired(const wchar_t* directory, uint32_t error);
void warn_written_files_left(const wchar_t* folder);
void warn_trace_not_opened(const wchar_t* path, uint32_t error);
void warn_user_copy_kept(const wchar_t* file, const wchar_t* copy);

// Makes abort() end the process silently with exit code 3 under every C
// runtime the launcher may meet: no text, no dialog, no error report.
void configure_abnormal_end();
