#include "run_directory/run_marker.h"

#include "base/fixed_buffer.h"
#include "launcher/messages.h"
#include "launcher/reporters.h"
#include "launcher/run_state.h"
#include "payload/private_directory.h"

#include <atomic>
#include <cwchar>

namespace {
wchar_t marker_path[kRunMarkerCapacity];
// Taken only by exchange: clean-up may run on two threads at once.
std::atomic<HANDLE> run_marker{nullptr};

struct FileName {
    DWORD length;  // in bytes, no terminator
    wchar_t name[kRunMarkerCapacity];
};

// True when the handle's name on its volume ends in "\" and the last
// component of `path`: Wine opens the target of a Unix symbolic link
// whatever the flags say, and the target must not be deleted in its place.
bool is_named_as(HANDLE handle, const wchar_t* path)
{
    static_assert(offsetof(FileName, name) == offsetof(FILE_NAME_INFO, FileName), "FILE_NAME_INFO layout");
    FileName actual;
    if (!GetFileInformationByHandleEx(handle, FileNameInfo, &actual, sizeof actual))
        return false;
    const wchar_t* last = wcsrchr(path, L'\\');
    if (last == nullptr)
        return false;
    const size_t actual_length = actual.length / sizeof(wchar_t);
    const size_t last_length = wcslen(last);
    return actual_length >= last_length &&
           CompareStringOrdinal(actual.name + actual_length - last_length, static_cast<int>(last_length), last,
                                static_cast<int>(last_length), TRUE) == CSTR_EQUAL;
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
    run_marker.store(marker);
}

void hold_run_marker()
{
    make_marker_path(marker_path, run_directory);
    HANDLE marker = CreateFileW(marker_path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (marker != INVALID_HANDLE_VALUE)
        run_marker.store(marker);  // open until the child ends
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
    HANDLE marker = open_unheld_marker(marker_path);
    if (marker == INVALID_HANDLE_VALUE)
        return;
    BY_HANDLE_FILE_INFORMATION found;
    // Only the very file this run made goes.
    if (GetFileInformationByHandle(marker, &found) && found.dwVolumeSerialNumber == held.dwVolumeSerialNumber &&
        found.nFileIndexHigh == held.nFileIndexHigh && found.nFileIndexLow == held.nFileIndexLow) {
        delete_marker(marker);
        return;
    }
    CloseHandle(marker);
}

HANDLE open_unheld_marker(const wchar_t* path)
{
    // Delete access fails with a sharing violation while any process holds
    // the marker; no share mode keeps other sweeps out while this one works.
    HANDLE marker = CreateFileW(path, DELETE | FILE_READ_ATTRIBUTES, 0, nullptr, OPEN_EXISTING,
                                FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (marker == INVALID_HANDLE_VALUE)
        return marker;
    BY_HANDLE_FILE_INFORMATION info;
    const DWORD not_plain = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT;
    if (!GetFileInformationByHandle(marker, &info) || (info.dwFileAttributes & not_plain) != 0 ||
        info.nNumberOfLinks != 1 || !is_named_as(marker, path)) {
        CloseHandle(marker);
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
