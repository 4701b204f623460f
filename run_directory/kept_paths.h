// Paths and entries below a kept directory. Paths are in the
// extended-length form ("\\?\"), so that no MAX_PATH limit applies to a
// kept directory in a deep base; entries are opened without following a
// link and used only when they lie where their path says, so that nothing
// reached through a link planted inside is read, written or deleted.
#pragma once

#include "run_directory/entry_identity.h"

#include <windows.h>

#include <cstddef>

// A directory's path, 4,095 units at most, and a relative path below it,
// 1,023 at most, with room for the prefix and the separator.
constexpr size_t kKeptPathCapacity = 4096 + 1024 + 16;

// How deep the walks below a kept directory go (its own entries are at
// depth 0): the record of a fresh copy refuses a deeper folder, so the
// strangers' search and the carrying of another version's folder walk
// every folder a record can list, and no deeper.
constexpr int kKeptMaxDepth = 128;

// Writes the extended-length form of `directory` "\" `relative` (or of
// `directory` alone when `relative` is null or empty) to `out`
// (kKeptPathCapacity units). False when it does not fit.
bool make_kept_path(wchar_t* out, const wchar_t* directory, const wchar_t* relative);

// Writes the pattern that lists the folder `relative` below `directory`
// (the directory itself when `relative` is null or empty), its path and
// "\*", to `out` (kKeptPathCapacity units). False when it does not fit.
bool make_listing_pattern(wchar_t* out, const wchar_t* directory, const wchar_t* relative);

// True for the entries "." and ".." that a folder's listing holds besides
// its own.
bool is_dot_entry(const wchar_t* name);

// The last component of a full path (what follows its last "\").
const wchar_t* last_component(const wchar_t* path);

// A folder as found on its volume.
struct KeptFolder {
    const wchar_t* path;  // full path, as the launcher names it
    DWORD volume;
    VolumeName name;  // on its volume
};

// Reads the identity of the folder at `path` (kept for the folder's life):
// false unless it is a folder of its own, no link.
bool read_kept_folder(const wchar_t* path, KeptFolder& folder);

// Opens `relative` below the folder with `access`, sharing everything,
// without following a link, and fills `info`. INVALID_HANDLE_VALUE when it
// cannot be opened (GetLastError says why) or does not lie where its path
// says (ERROR_BAD_PATHNAME).
HANDLE open_below(const KeptFolder& folder, const wchar_t* relative, DWORD access, BY_HANDLE_FILE_INFORMATION& info);

enum class Below { folder, missing, other };

// What `relative` below the folder is: a folder of its own (no link) where
// its path says, nothing (neither it nor a folder above it), or anything
// else: a file, a link, what lies elsewhere, what cannot be opened (then
// GetLastError says why).
Below what_is_below(const KeptFolder& folder, const wchar_t* relative);
