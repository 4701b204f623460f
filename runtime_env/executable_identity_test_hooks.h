// The steps of canonicalize_executable_path (executable_identity.h), each
// on its own for the unit test. Same buffers and limits.
#pragma once

#include <cstddef>

void strip_extended_prefix(wchar_t* path, size_t capacity);
void shorten_directory_part(wchar_t* path, size_t capacity);
