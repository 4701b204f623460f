// Kept mode's directory, "<run base>\<program name>_<payload hash>": made
// once by a first start, which unpacks into a fresh run directory of its
// own (with its marker, so that an interrupted one goes the way of stale
// runs), writes the completion record last and renames the whole folder
// into place; used by later starts after a check of the record; never
// removed at the end of a run. Every process that runs from it (parent,
// child, copies) holds a shared byte-range lock on its record; a kept
// directory is replaced or removed only while its record can be locked
// exclusively, that is when no run uses it.
#pragma once

#include "launcher/run_state.h"

// The kept directory's full path, set by find_kept_directory.
extern wchar_t kept_directory[kRunDirectoryCapacity];

enum class KeptState {
    ready,      // checked and held: the run goes there, nothing is unpacked
    unusable,   // missing, incomplete, changed, or busy: unpack (and keep)
    untrusted,  // someone else owns it or may write to it: a per-run start
};

// Both roles, once run_directory is known: the kept directory beside it.
void find_kept_directory();

// Parent role: checks the kept directory (owner, access rules, record
// against the files) and, when it is ready, holds it for this process's
// life. An untrusted one has been reported with a warning.
KeptState use_kept_directory();

// Parent role, once the payload is unpacked into run_directory: makes it
// the kept directory (record, then one rename), replacing a kept directory
// that is unusable and that no run holds. Another first start's directory
// that won the rename is taken instead, and this run's copy removed. True
// when the run goes to the kept directory (held); false when it stays a
// per-run run in run_directory.
bool keep_run_directory(bool replace_existing);

// Parent role, at start: removes the kept directories of the same program
// with another payload hash, and the discarded ones, that no run holds.
// Bounded, like the sweep of stale runs.
void prune_kept_directories();

// Child role (the parent's child, or a copy started from inside the run):
// when this run's own run directory does not exist, the run uses the kept
// directory: holds it and sets run_directory to it. False otherwise.
bool join_kept_directory();
