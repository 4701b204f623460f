// A file's whole content, for the tests' own Windows programs (the unit
// tests and the spawn driver).
#pragma once

#include <windows.h>

#include <string>

// Appends the file's bytes to `out`; false when it cannot be opened.
inline bool read_whole_file(const wchar_t* path, std::string& out)
{
    HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    char chunk[65536];
    DWORD got = 0;
    while (ReadFile(file, chunk, sizeof chunk, &got, nullptr) && got > 0)
        out.append(chunk, got);
    CloseHandle(file);
    return true;
}
