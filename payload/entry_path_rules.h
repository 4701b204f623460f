// Whether an entry path read from a payload may be written below the run
// directory. A payload may come from anywhere: these are the packer's own
// rules for what it packs, applied again to what the launcher reads.
#pragma once

#include <cstddef>

// The longest entry path, in UTF-16 units without the terminator.
constexpr size_t kMaxEntryPathUnits = 1023;

// True when `path` (NUL-terminated) is a relative path of "\"-separated
// names that Windows can hold, each of them a plain name: no drive
// designator, no ":" anywhere (no alternate data stream), no "/", no "." or
// ".." component, no empty component (so no leading, trailing or doubled
// "\"), no control character or any of <>"|?*, no name ending in a dot or
// a blank, no device name (CON, PRN, AUX, NUL, COM1-9, LPT1-9, whatever
// follows a first dot), no unpaired surrogate, and at most
// kMaxEntryPathUnits units. Reads at most kMaxEntryPathUnits + 1 units.
bool entry_path_acceptable(const wchar_t* path);
