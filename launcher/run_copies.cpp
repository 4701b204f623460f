#include "launcher/run_copies.h"

#include "base/run_state.h"
#include "base/trace.h"
#include "launcher/child_role.h"
#include "run_directory/run_marker.h"

#include <windows.h>
#include <tlhelp32.h>

namespace {
constexpr DWORD kPollMs = 50;
// Far more than a copy takes from its creation to its hold on the marker.
constexpr ULONGLONG kCopyStartMs = 5000;
// The child's descendants seen so far, and the copies of this executable
// among them with the moment each was first seen. Beyond these counts the
// marker alone decides.
constexpr int kMaxDescendants = 256;
constexpr int kMaxCopies = 64;

DWORD descendants[kMaxDescendants];
int descendant_count;
struct Copy {
    DWORD id;
    ULONGLONG seen;
};
Copy copies[kMaxCopies];
int copy_count;

bool is_descendant(DWORD id)
{
    for (int i = 0; i < descendant_count; ++i) {
        if (descendants[i] == id)
            return true;
    }
    return false;
}

// Adds the processes of the snapshot whose parent is a descendant (over
// and over: a process may be listed before its parent), and the copies of
// this executable among them.
void add_descendants(HANDLE snapshot)
{
    const DWORD self = GetCurrentProcessId();
    for (bool added = true; added;) {
        added = false;
        PROCESSENTRY32W entry{};
        entry.dwSize = sizeof entry;
        for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
            const DWORD id = entry.th32ProcessID;
            if (id == self || is_descendant(id) || !is_descendant(entry.th32ParentProcessID) ||
                descendant_count == kMaxDescendants)
                continue;
            descendants[descendant_count++] = id;
            added = true;
            bool cut = false;
            if (copy_count < kMaxCopies && runs_this_executable(id, cut))
                copies[copy_count++] = Copy{id, GetTickCount64()};
        }
    }
}

// True when a copy seen in the snapshot is young enough to be starting.
bool copy_starting(HANDLE snapshot)
{
    const ULONGLONG now = GetTickCount64();
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
        for (int i = 0; i < copy_count; ++i) {
            if (copies[i].id == entry.th32ProcessID && now - copies[i].seen < kCopyStartMs)
                return true;
        }
    }
    return false;
}

bool copies_starting()
{
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE)
        return false;
    add_descendants(snapshot);
    const bool starting = copy_starting(snapshot);
    CloseHandle(snapshot);
    return starting;
}
}  // namespace

void wait_for_run_copies(uint32_t child_id)
{
    // Nothing of this run is to be removed (a later kept start: the kept
    // directory stays), so no copy needs the parent to wait: spared the
    // process snapshot, which under Wine costs more than the rest of the
    // end of such a run.
    if (child_id == 0 || !run_directory_flag.load())
        return;
    descendants[0] = child_id;
    descendant_count = 1;
    copy_count = 0;
    const ULONGLONG start = GetTickCount64();
    while (!console_event_seen.load()) {
        // Copies that hold the marker count by their lock, copies that do
        // not hold it yet by their process.
        if (!copies_starting() && !run_marker_held_by_others()) {
            if (copy_count > 0)
                trace(L"waited %llu ms for %d copies of the run that the application started",
                      GetTickCount64() - start, copy_count);
            return;
        }
        Sleep(kPollMs);
    }
}
