// The run's directories, made as the payload's entries need them: each
// with the private descriptor (runtime_env/private_directory.h), each
// made once and remembered; the run directory itself is refused when it
// exists already, for its name is new with every run. Parent role.
#pragma once

// Makes sure the directory that holds path exists, as far as it can.
void ensure_parent_directory(const wchar_t* path);

// Why a directory could not be made: the first failure of a creation for a
// reason other than a missing folder above it (which its own creation
// then reports), else the last one; 0 when none failed.
unsigned long directory_creation_error();

// Forgets the directories made below `directory` (and it): they are gone.
void forget_directories_below(const wchar_t* directory);
