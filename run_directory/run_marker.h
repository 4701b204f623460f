// The run marker: a file beside the run directory, its name with ".marker"
// added, that every process of the run (the parent, its child, copies of
// the launcher started from inside the run) keeps open for as long as it
// lives, without delete sharing and with a byte-range lock. It is made
// before the directory and removed after it, so a run directory whose
// marker can be opened for deletion and locked belongs to a run whose
// processes are all gone. The lock is what another wineserver (another
// Wine prefix with the same TEMP) or another session sees; share modes
// alone do not reach that far.
#pragma once

#include <windows.h>

#include <cstddef>

// Room for the run directory's path and the marker's suffix.
constexpr size_t kRunMarkerCapacity = 4096 + 8;

// Writes `directory` with the marker's suffix to `marker` (kRunMarkerCapacity
// units); aborts when it does not fit.
void make_marker_path(wchar_t* marker, const wchar_t* directory);

// Parent role, before the run directory is made: creates this run's marker
// (empty, private to the user) and holds it. Where it cannot be made, the
// run ends with the open failure naming the marker, before any directory of
// the run exists; a marker that is there already was planted, and ends
// the run with the unpack message.
void create_run_marker();

// Child role (the parent's child, or a copy of the launcher started from
// inside the run): holds the parent's marker too, as a member of the run,
// so that the run counts as live while it lives, and the parent waits for
// it before it removes the directory.
void hold_run_marker();

// Parent role: true when another process of the run (a child, a copy)
// holds the marker now. False when there is no marker.
bool run_marker_held_by_others();

// Clean-up, once the run directory is gone: closes and deletes the marker.
void release_run_marker();

// Opens a marker found by the sweep, exclusively and with delete access,
// and returns the handle only when it is provably a marker of a finished
// run of this launcher: a plain file (no link, no second name, no other
// reparse point), whose name on its volume is `name_on_volume` on the
// volume `volume`, empty, of the current user and private to it, and that
// no process holds (share mode) or keeps locked. INVALID_HANDLE_VALUE
// otherwise, with the last error telling why: the open's own error
// (ERROR_FILE_NOT_FOUND: no marker; ERROR_SHARING_VIOLATION: held here),
// ERROR_LOCK_VIOLATION (held by a run elsewhere) or ERROR_INVALID_DATA (not
// one that a run made).
HANDLE open_stale_marker(const wchar_t* path, const wchar_t* name_on_volume, DWORD volume);

// Deletes the marker through a handle from open_stale_marker, and closes it.
void delete_marker(HANDLE marker);
