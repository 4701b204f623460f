// Where the launcher's executable really lies, in forms that compare equal
// for one file however Windows wrote its path: links resolved, the
// extended-length prefix removed, the directory part in its short form.
// Every procedure works in place on a buffer of `capacity` UTF-16 units
// (terminator included); a result that does not fit ends the process.
#pragma once

#include <cstddef>

// The launcher's own path: resolved (canonical, links followed) or plain
// (only the directory part shortened). Cached for the life of the process;
// the pointer stays valid until it ends. Empty when the system gave no name.
const wchar_t* own_executable_path(bool resolve);

void canonicalize_executable_path(wchar_t* path, size_t capacity);
