#include "run_directory/run_marker.h"

#include "base/fixed_buffer.h"
#include "base/messages.h"
#include "base/reporters.h"
#include "base/run_state.h"
#include "run_directory/entry_identity.h"
#include "runtime_env/private_directory.h"

#include <atomic>
#include <cstdlib>
#include <cwchar>

namespace {
wchar_t marker_path[kRunMarkerCapacity];
// Taken only by exchange: clean-up may run on two threads at once.
std::atomic<HANDLE> run_marker{nullptr};

// The bytes locked, beyond the (empty) file's end. Every process of the run
// holds a shared lock on the first, its children and copies one on the
// second too: a sweep that can lock the first exclusively finds no process
// of the run, a parent that can lock the second none but itself.
constexpr DWORD kLiveByte = 0;
constexpr DWORD kMemberByte = 1;
constexpr DWORD kPollMs = 50;
constexpr int kHoldAttempts = 40;
constexpr int kReleaseAttempts = 40;

bool lock_bytes(HANDLE file, DWORD first, DWORD count, DWORD flags)
{
    OVERLAPPED at{};
    at.Offset = first;
    return LockFileEx(file, flags, 0, count, 0, &at) != FALSE;
}

void unlock_bytes(HANDLE file, DWORD first, DWORD count)
{
    OVERLAPPED at{};
    at.Offset = first;
    UnlockFileEx(file, 0, count, 0, &at);
}

// The checks of open_stale_marker on an open marker.
bool is_stale_marker(HANDLE marker, const wchar_t* name_on_volume, DWORD volume)
{
    BY_HANDLE_FILE_INFORMATION info;
    const DWORD not_plain = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT;
    if (!GetFileInformationByHandle(marker, &info) || (info.dwFileAttributes & not_plain) != 0 ||
        info.nNumberOfLinks != 1 || info.nFileSizeHigh != 0 || info.nFileSizeLow != 0 ||
        info.dwVolumeSerialNumber != volume) {
        SetLastError(ERROR_INVALID_DATA);
        return false;
    }
    // Wine opens the target of a Unix symbolic link whatever the flags say:
    // the whole name shows whether this is the file of that name in the
    // folder, and not a file elsewhere.
    auto* actual = static_cast<VolumeName*>(malloc(sizeof(VolumeName)));
    if (actual == nullptr) {
        SetLastError(ERROR_INVALID_DATA);
        return false;
    }
    const bool named = has_name_on_volume(marker, name_on_volume, *actual);
    free(actual);
    if (!named || !is_private_to_current_user(marker)) {
        SetLastError(ERROR_INVALID_DATA);
        return false;
    }
    // A process of the run in another wineserver or session holds a lock
    // that share modes do not show.
    if (lock_bytes(marker, kLiveByte, 1, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY))
        return true;
    SetLastError(ERROR_LOCK_VIOLATION);
    return false;
}
}  // namespace

void make_marker_path(wchar_t* marker, const wchar_t* directory)
{
    copy_bounded(marker, kRunMarkerCapacity, directory);
    append_bounded(marker, kRunMarkerCapacity, L".marker");
}

void create_run_marker()
{
    make_marker_path(marker_path, run_directory);
    // Readers may share it; nobody may delete it, rename it or write to it.
    HANDLE marker = CreateFileW(marker_path, GENERIC_READ, FILE_SHARE_READ, private_directory_attributes(),
                                CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (marker == INVALID_HANDLE_VALUE) {
        DWORD error = GetLastError();
        // Its name is new for every run, as the directory's is.
        if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS)
            fail_with_system_error(kUnpackFailed, error);
        // No run directory without a marker: the sweep could never remove it.
        fail_to_open_for_writing(marker_path);
    }
    // Nobody else has it yet: this cannot fail but for a file system
    // without locks, where share modes are all there is.
    lock_bytes(marker, kLiveByte, 1, LOCKFILE_FAIL_IMMEDIATELY);
    run_marker.store(marker);
}

void hold_run_marker()
{
    make_marker_path(marker_path, run_directory);
    HANDLE marker = CreateFileW(marker_path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (marker == INVALID_HANDLE_VALUE)
        return;
    // Both bytes at once. The parent holds the second one for a moment
    // while it looks for members; nobody holds either for long, and the
    // share mode counts all the same where no lock can be had.
    for (int attempt = 0; attempt < kHoldAttempts; ++attempt) {
        if (lock_bytes(marker, kLiveByte, 2, LOCKFILE_FAIL_IMMEDIATELY))
            break;
        Sleep(kPollMs);
    }
    run_marker.store(marker);  // open until this process ends
}

bool run_marker_held_by_others()
{
    HANDLE ours = run_marker.load();
    if (ours == nullptr)
        return false;
    BY_HANDLE_FILE_INFORMATION held;
    if (!GetFileInformationByHandle(ours, &held))
        return false;
    // A handle of this thread's own: the handler's clean-up may close the
    // run's handle at any moment.
    HANDLE probe = CreateFileW(marker_path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                               FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (probe == INVALID_HANDLE_VALUE)
        return false;
    BY_HANDLE_FILE_INFORMATION found;
    bool held_by_others = false;
    if (GetFileInformationByHandle(probe, &found) && same_file(found, held)) {
        if (lock_bytes(probe, kMemberByte, 1, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY))
            unlock_bytes(probe, kMemberByte, 1);
        else
            held_by_others = GetLastError() == ERROR_LOCK_VIOLATION;  // otherwise no locks here
    }
    CloseHandle(probe);
    return held_by_others;
}

void release_run_marker()
{
    HANDLE ours = run_marker.exchange(nullptr);
    if (ours == nullptr)
        return;
    BY_HANDLE_FILE_INFORMATION held;
    const bool known = GetFileInformationByHandle(ours, &held) != FALSE;
    // Closed first: no second handle with delete access can be opened
    // while this one denies delete sharing.
    CloseHandle(ours);
    if (!known)
        return;
    // Fails while another process of the run still holds it. A child that
    // has just ended (on a console event, nothing waits for its handles to
    // close) lets go within moments: a few tries before it is left to a
    // later sweep.
    HANDLE marker = INVALID_HANDLE_VALUE;
    for (int attempt = 0; attempt < kReleaseAttempts; ++attempt) {
        if (attempt > 0)
            Sleep(kPollMs);
        marker = CreateFileW(marker_path, DELETE | FILE_READ_ATTRIBUTES, 0, nullptr, OPEN_EXISTING,
                             FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        if (marker != INVALID_HANDLE_VALUE || GetLastError() != ERROR_SHARING_VIOLATION)
            break;
    }
    if (marker == INVALID_HANDLE_VALUE)
        return;
    BY_HANDLE_FILE_INFORMATION found;
    // Only the very file this run made goes.
    if (GetFileInformationByHandle(marker, &found) && same_file(found, held)) {
        delete_marker(marker);
        return;
    }
    CloseHandle(marker);
}

HANDLE open_stale_marker(const wchar_t* path, const wchar_t* name_on_volume, DWORD volume)
{
    // Fails with a sharing violation while any process of this wineserver
    // holds the marker; no share mode keeps other sweeps out while this one
    // works. Write access, since Wine turns an exclusive lock through a
    // read-only handle into a shared one on the Unix side, which another
    // wineserver's shared lock would not stop.
    HANDLE marker = CreateFileW(path, GENERIC_READ | GENERIC_WRITE | DELETE | READ_CONTROL, 0, nullptr,
                                OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (marker == INVALID_HANDLE_VALUE)
        return marker;
    if (!is_stale_marker(marker, name_on_volume, volume)) {
        const DWORD why = GetLastError();
        CloseHandle(marker);
        SetLastError(why);
        return INVALID_HANDLE_VALUE;
    }
    return marker;
}

void delete_marker(HANDLE marker)
{
    FILE_DISPOSITION_INFO disposition{TRUE};
    SetFileInformationByHandle(marker, FileDispositionInfo, &disposition, sizeof disposition);
    CloseHandle(marker);
}
