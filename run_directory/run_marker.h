// The run marker: a file beside the run directory, its name with ".marker"
// added, that the parent and its child keep open without delete sharing for
// as long as they live. It is made before the directory and removed after
// it, so a run directory whose marker can be opened for deletion belongs to
// a run whose processes are all gone.
#pragma once

#include <windows.h>

#include <cstddef>

// Room for the run directory's path and the marker's suffix.
constexpr size_t kRunMarkerCapacity = 4096 + 8;

// Writes `directory` with the marker's suffix to `marker` (kRunMarkerCapacity
// units); aborts when it does not fit.
void make_marker_path(wchar_t* marker, const wchar_t* directory);

// Parent role, before the run directory is made: creates this run's marker
// and keeps it open. Where it cannot be made, the run ends with the open
// failure naming the marker, before any directory of the run exists; a
// marker that is there already was planted, and ends the run with the
// unpack message.
void create_run_marker();

// Child role: keeps the parent's marker open too, so that the run counts as
// live while the child lives, even where the parent is gone.
void hold_run_marker();

// Clean-up, once the run directory is gone: closes and deletes the marker.
void release_run_marker();

// Opens the marker at `path` for deletion, exclusively, when no process
// holds it and it is a plain file of that very name (no link, no second
// name); INVALID_HANDLE_VALUE otherwise.
HANDLE open_unheld_marker(const wchar_t* path);

// Deletes the marker through a handle from open_unheld_marker, and closes it.
void delete_marker(HANDLE marker);
