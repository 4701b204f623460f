#pragma once

#include <string>
#include <vector>

struct FoundFile {
    std::wstring relative_path;  // "\"-separated, relative to the walked folder
    unsigned long long size;
};

// Every regular file below folder, at any depth, ordered by the UTF-16 code
// units of the relative path (the system's own enumeration order differs
// between file systems).
std::vector<FoundFile> files_below(const std::wstring& folder);
