// Kept mode's directory, "<run base>\<program name>_<payload hash>": made
// once by a first start, which unpacks into a fresh run directory of its
// own (with its marker, so that an interrupted one goes the way of stale
// runs), writes the completion record last and renames the whole folder
// into place; used by later starts after a check of the record; repaired
// in place when a payload file no longer matches, leaving every other file
// where it is; never removed at the end of a run. Every process that runs
// from it holds its record (kept_hold.h).
#pragma once

#include "base/run_state.h"

// The kept directory's full path, set by find_kept_directory.
extern wchar_t kept_directory[kRunDirectoryCapacity];

enum class KeptState {
    ready,      // checked and held: the run goes there, nothing is unpacked
    missing,    // not there: unpack, and place the run directory there
    unusable,   // incomplete, changed, or busy: unpack, and repair from it
    untrusted,  // someone else owns it, others may write to it, or it holds
                // what could change what loads: a per-run start (warned)
};

// Both roles, once run_directory is known: the kept directory beside it.
void find_kept_directory();

// Parent role: checks the kept directory (owner, access rules, record
// against the files, and with the content check what else it holds) and,
// when it is ready, holds it for this process's life.
KeptState use_kept_directory();

enum class KeptOutcome {
    kept,         // the run goes to the kept directory, held
    per_run,      // the run stays in run_directory
    taken_away,   // the folder this start placed went before it was held:
                  // run_directory is gone, and the payload is to be
                  // unpacked again
};

// Parent role, once the payload is unpacked into run_directory: makes it
// the kept directory (record, then one rename), or, when a kept directory
// is there, repairs that in place from it and removes it. Another start's
// directory that is ready is taken instead. A repair that cannot be made
// is said on stderr.
KeptOutcome keep_run_directory();

// Parent role, once the kept directory is held: takes apart the kept
// directories of the same program (its identity, kept_mode.h) with another
// payload and no newer version that no run holds, carrying what the
// application wrote there, and what the user changed, into this one.
// Bounded, like the sweep of stale runs.
void prune_kept_directories();

// Lets go of the kept directory this process holds, as its end does; for
// a process that goes on without it (a test).
void release_kept_directory();

// Child role (the parent's child, or a copy started from inside the run):
// when this run's own run directory does not exist, the run uses the kept
// directory: holds it and sets run_directory to it. False otherwise.
bool join_kept_directory();
