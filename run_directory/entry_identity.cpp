#include "run_directory/entry_identity.h"

bool read_name_on_volume(HANDLE handle, VolumeName& out)
{
    static_assert(offsetof(VolumeName, name) == offsetof(FILE_NAME_INFO, FileName), "FILE_NAME_INFO layout");
    // The last unit stays free for the terminator.
    if (!GetFileInformationByHandleEx(handle, FileNameInfo, &out, sizeof out - sizeof(wchar_t)))
        return false;
    // The system gives the length in bytes; callers get units. The check below keeps the
    // terminator within the array's last element.
    const size_t length = out.length / sizeof(wchar_t);
    if (length > kExtendedPathCapacity)
        return false;
    out.length = static_cast<DWORD>(length);
    out.name[length] = L'\0';
    return true;
}

bool read_folder_on_volume(HANDLE folder, BY_HANDLE_FILE_INFORMATION& info, VolumeName& name)
{
    if (!GetFileInformationByHandle(folder, &info) || !read_name_on_volume(folder, name))
        return false;
    if (name.length == 1)
        name.name[name.length = 0] = L'\0';
    return true;
}

bool has_name_on_volume(HANDLE handle, const wchar_t* expected, VolumeName& scratch)
{
    return read_name_on_volume(handle, scratch) &&
           CompareStringOrdinal(scratch.name, static_cast<int>(scratch.length), expected, -1, TRUE) == CSTR_EQUAL;
}

bool is_link(DWORD attributes, DWORD reparse_tag)
{
    return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 && IsReparseTagNameSurrogate(reparse_tag);
}

bool is_link(HANDLE handle, DWORD attributes)
{
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0)
        return false;
    FILE_ATTRIBUTE_TAG_INFO tag{};
    if (!GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &tag, sizeof tag))
        return true;  // cannot tell: never followed
    return is_link(tag.FileAttributes, tag.ReparseTag);
}

// An index is unique only within its volume, so both are compared. Names play no part: two hard
// links to one file count as the same.
bool same_file(const BY_HANDLE_FILE_INFORMATION& a, const BY_HANDLE_FILE_INFORMATION& b)
{
    return a.dwVolumeSerialNumber == b.dwVolumeSerialNumber && a.nFileIndexHigh == b.nFileIndexHigh &&
           a.nFileIndexLow == b.nFileIndexLow;
}

bool lies_at(HANDLE handle, const BY_HANDLE_FILE_INFORMATION& info, DWORD volume, const wchar_t* expected,
             VolumeName& scratch)
{
    return info.dwVolumeSerialNumber == volume && has_name_on_volume(handle, expected, scratch);
}
