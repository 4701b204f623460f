// What else a kept directory holds that the loader could take instead of,
// or beside, the payload's own files: with the content check, a kept
// directory holding any of it is not used. The loader looks for a module's
// imports in the folder of the application's module, and an application
// loads its own modules from its own folders; so the folders looked at are
// the directory itself and every folder the payload has files in, at any
// depth ("the payload's folders"). A folder the application made itself,
// which holds no payload file, is its data and is not looked into (nor is
// one reached through a link), whatever it holds.
//
// In the payload's folders, what is not the payload's (the record lists
// the payload's files, and the check compares them) is a stranger when it
// is
//   - an executable image (a file that begins with "MZ"), whatever its
//     name: a DLL found by name there, or loaded by the application from
//     there, wins over the system's;
//   - a ".local" file or folder (DLL redirection), or a ".manifest" or a
//     ".config" file beside a module ("<module>.manifest", activation
//     contexts; "<module>.config", assembly binding), where the module is
//     named with an extension of the loader's (kept_user_copy.h has them)
//     or is a file of that folder;
//   - a link to a folder, in a payload folder's place, or a link to a file
//     named like a module, or a file named like a module that cannot be
//     read: neither can be told from an image;
//   - a folder too deep, or a name too long, to be checked.
// Data files (logs, settings such as "user.config", caches), lock files
// held open, links the application made under other names, and what the
// application put in folders of its own are none of these; nor is a
// user's copy kept beside a payload file (kept_user_copy.h).
#pragma once

#include "run_directory/kept_paths.h"
#include "run_directory/kept_record.h"

constexpr size_t kMaxStrangerUnits = kKeptPathCapacity;

// True, with the first stranger's path relative to `directory` in `found`
// (kMaxStrangerUnits units), when `directory` holds one besides the files
// of `list` and the record itself.
bool find_loadable_stranger(const KeptList& list, const wchar_t* directory, wchar_t* found);
