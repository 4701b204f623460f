// Environment access by compiled-in narrow name, and the hand-off variables
// through which parent, child and application module share one run.
// An empty value counts as not set everywhere.
#pragma once

extern const char kParentVariable[];     // the parent launcher's process ID
extern const char kTimeUsVariable[];     // run value: microsecond of the start
extern const char kRandomVariable[];     // run value: 11 random characters
extern const char kStartVariable[];      // run value: FILETIME count
extern const char kDirectoryVariable[];  // where the launcher executable lies
extern const char kOriginalArgv0Variable[];
extern const char kStartedVariable[];    // the child's start signal (launcher/start_signal.h)

// A heap copy of the variable's value, or nullptr when it is not set, empty,
// longer than 32,767 characters, or cannot be copied.
wchar_t* env_get_wide(const wchar_t* name);
wchar_t* env_get(const char* name);

// A hand-off value read back as a number: true only for a whole decimal
// number (digits alone, no sign, no blank) of at most `limit`.
bool parse_handoff_number(const wchar_t* value, unsigned long long limit, unsigned long long& number);

// Sets the variable, or removes it when value is nullptr.
bool env_set(const char* name, const wchar_t* value);

// Parent role, at the role decision: drop the inherited run values and name
// this process as the parent.
void reset_handoff_for_parent();

// Parent role, before it starts a packed program (which is no copy of the
// launcher): drops this run's values and the parent's ID, so that a
// launcher the program starts is a start of its own.
void drop_run_handoff();

// Parent role, after extraction: tell the application where the launcher
// lives and under which name the user started it.
void publish_launch_details(const wchar_t* original_argv0);
