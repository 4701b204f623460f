/*
 * Walks the folder tree depth first into one shared vector, then sorts it once at the end, so the
 * recursion needs no order of its own.
 */
#include "files_below.h"

#include <windows.h>

#include <algorithm>

namespace {

void collect(const std::wstring& root, const std::wstring& relative, std::vector<FoundFile>& found)
{
    WIN32_FIND_DATAW entry;
    HANDLE search = FindFirstFileW((root + L"\\" + relative + L"*").c_str(), &entry);
    // A folder that cannot be searched adds nothing, so a missing root gives an empty list.
    if (search == INVALID_HANDLE_VALUE)
        return;
    do {
        std::wstring name = entry.cFileName;
        // Following these two entries would recurse without end.
        if (name == L"." || name == L"..")
            continue;
        if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            collect(root, relative + name + L"\\", found);
        } else {
            // The cast comes before the shift because the high half has only 32 bits; high 1 and
            // low 5 give 4294967301.
            unsigned long long size = (static_cast<unsigned long long>(entry.nFileSizeHigh) << 32) | entry.nFileSizeLow;
            found.push_back({relative + name, size});
        }
    } while (FindNextFileW(search, &entry));
    FindClose(search);
}

}  // namespace

std::vector<FoundFile> files_below(const std::wstring& folder)
{
    std::vector<FoundFile> found;
    collect(folder, L"", found);
    std::sort(found.begin(), found.end(),
              [](const FoundFile& a, const FoundFile& b) { return a.relative_path < b.relative_path; });
    return found;
}
