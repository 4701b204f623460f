// Writing the payload entries into the run directory (parent role).
#pragma once

constexpr unsigned kTargetPathCapacity = 4096;

// Where the current entry goes (run directory, "\", entry path) and the
// first entry's such path, the application module.
extern wchar_t target_path[kTargetPathCapacity];
extern wchar_t module_path[kTargetPathCapacity];

// Joins the entry path to the run directory into target_path; the first
// entry's target path also becomes the module path. Both roles.
void build_target_path(const wchar_t* directory, const wchar_t* entry_path);

// A path that could reach outside the run directory is damage, refused
// before anything is made for it: ends the process with the decode message.
void refuse_unacceptable_path(const wchar_t* entry_path);

// Every entry of a payload read front to back (payload_open first) into
// `directory`, then the rest of its frame, so that the frame's checksum is
// checked before anything runs. After a console event it stops early.
// Ends the process on failure. Parent role.
void extract_front_to_back(const wchar_t* directory);

// Reads the current entry's size and content and writes it to target_path,
// making the directories it needs. Ends the process on failure.
void extract_entry();

// Closes the file that extract_entry is writing, if any: a failure while
// it is open would otherwise keep it, and so the run directory, from being
// removed. Main thread.
void close_entry_file();

// Makes sure the directory that holds path exists, as far as it can.
void ensure_parent_directory(const wchar_t* path);

// True when the directory exists or was made. Remembers the directories it
// knows, seeded with the user's profile directory.
bool make_directory_cached(const wchar_t* directory);

// Why a directory could not be made: the first failure of a creation for a
// reason other than a missing folder above it (which its own creation
// then reports), else the last one; 0 when none failed.
unsigned long directory_creation_error();

// Forgets the directories made below `directory` (and it): they are gone.
void forget_directories_below(const wchar_t* directory);
