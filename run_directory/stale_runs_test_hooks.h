// The name test of the sweep (stale_runs.h), for the unit test.
#pragma once

// True when `name` has the run directory's own pattern,
// onefile_<digits>_<6 digits>_<11 characters of A-Z a-z 0-9 - _>, followed by
// `suffix` (may be empty).
bool is_run_name(const wchar_t* name, const wchar_t* suffix);
