#include "run_directory/entry_deletion.h"

bool set_entry_attributes(HANDLE handle, DWORD attributes)
{
    FILE_BASIC_INFO basic{};  // zero times: left as they are
    basic.FileAttributes = attributes != 0 ? attributes : FILE_ATTRIBUTE_NORMAL;
    return SetFileInformationByHandle(handle, FileBasicInfo, &basic, sizeof basic) != FALSE;
}

bool delete_entry_and_close(HANDLE handle, const BY_HANDLE_FILE_INFORMATION& info)
{
    const DWORD attributes = info.dwFileAttributes;
    const bool read_only = (attributes & FILE_ATTRIBUTE_READONLY) != 0;
    if (read_only)
        set_entry_attributes(handle, attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY));
    FILE_DISPOSITION_INFO disposition{TRUE};
    const bool marked = SetFileInformationByHandle(handle, FileDispositionInfo, &disposition, sizeof disposition);
    if (read_only && (!marked || info.nNumberOfLinks > 1))
        set_entry_attributes(handle, attributes);
    CloseHandle(handle);
    return marked;
}
