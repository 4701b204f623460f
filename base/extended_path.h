// Paths in the extended-length form ("\\?\"), which no MAX_PATH limit
// applies to, and no shell helper with limits of its own is involved in.
#pragma once

#include <cstddef>

// The largest path the system can name: "\\?\" paths of up to 32,767 units.
constexpr size_t kExtendedPathCapacity = 32768;

// Writes the extended-length ("\\?\") form of the full path `path` to
// `out` (capacity units). False when it does not fit.
bool make_extended_path(wchar_t* out, size_t capacity, const wchar_t* path);

// True when `directory` (a full path) names an existing directory.
bool directory_exists(const wchar_t* directory);
