// What an entry on disk is, as the run directory's marker and its removal
// judge it: its name on its volume, and whether it is a link.
#pragma once

#include "base/extended_path.h"

#include <windows.h>

#include <cstddef>

// Every open of an entry shares everything: a check of the launcher's never
// keeps another process from reading, writing or deleting.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// FILE_NAME_INFO with room for the longest name and a terminator.
struct VolumeName {
    DWORD length;  // in units once read, no terminator
    wchar_t name[kExtendedPathCapacity + 1];
};

// Reads the handle's name on its volume ("\dir\file", no drive) into `out`,
// terminated. False when the system gives none. The name is the entry's
// own, whatever path opened it: under Wine the name of the target when a
// Unix symbolic link was opened (Wine opens the target whatever the flags
// say, and does not show the link as a reparse point).
bool read_name_on_volume(HANDLE handle, VolumeName& out);

// Reads the open folder's information and its name on its volume. The
// root's name "\" is read as "", so that "\" and a name can always follow
// what is read. False when either cannot be read.
bool read_folder_on_volume(HANDLE folder, BY_HANDLE_FILE_INFORMATION& info, VolumeName& name);

// True when the open entry's name on its volume is `expected` (compared
// without regard to case). `scratch` holds the name read.
bool has_name_on_volume(HANDLE handle, const wchar_t* expected, VolumeName& scratch);

// True when an entry with these attributes and this reparse tag is a link:
// a reparse point whose tag names another place (symbolic links,
// junctions). Any other reparse point (a cloud-file placeholder, a
// deduplicated file) is an ordinary file or folder.
bool is_link(DWORD attributes, DWORD reparse_tag);

// The same for an open handle (opened with FILE_FLAG_OPEN_REPARSE_POINT);
// a reparse point whose tag cannot be read counts as a link.
bool is_link(HANDLE handle, DWORD attributes);

// True when both describe one file: the same volume and file index.
bool same_file(const BY_HANDLE_FILE_INFORMATION& a, const BY_HANDLE_FILE_INFORMATION& b);

// True when the open entry lies on `volume` under the name `expected` on
// that volume (compared without regard to case): where its path says,
// reached through no link. `scratch` holds the name read.
bool lies_at(HANDLE handle, const BY_HANDLE_FILE_INFORMATION& info, DWORD volume, const wchar_t* expected,
             VolumeName& scratch);
