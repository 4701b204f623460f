// What else a kept directory holds that the loader could take instead of,
// or beside, the payload's own files: with the content check, a kept
// directory holding any of it is not used. The record's files are the
// payload's (the check compares them); anything else is a stranger when it
// is
//   - an executable image (a file that begins with "MZ"), whatever its
//     name: a DLL found by name in the application's folder, or loaded by
//     the application from there, wins over the system's;
//   - a ".local" file or folder (DLL redirection), a ".manifest" or a
//     ".config" file (activation contexts, assembly binding);
//   - a link, or a folder reached through one: it may lead anywhere;
//   - a file that cannot be read, which cannot be told from any of these.
// Data files the application writes (logs, settings, caches) are none of
// these.
#pragma once

#include "run_directory/kept_paths.h"
#include "run_directory/kept_record.h"

constexpr size_t kMaxStrangerUnits = kKeptPathCapacity;

// True, with the first stranger's path relative to `directory` in `found`
// (kMaxStrangerUnits units), when `directory` holds one besides the files
// of `list` and the record itself.
bool find_loadable_stranger(const KeptList& list, const wchar_t* directory, wchar_t* found);
