// The run directory in a form that programs using the ANSI file functions
// can open: when its path has characters that the system's ANSI code page
// cannot hold, each such folder is named by its short name, where the
// volume gives it one that the code page holds. The module path, the
// application's folder and every value made from the run directory then
// come from that form. Both roles call it on the same full path, so the
// child arrives at the parent's string.
#pragma once

#include <cstddef>

// Rewrites `path` (a full path, in a buffer of `capacity` units) in place
// when a form that the ANSI code page holds exists; leaves it as it is
// otherwise, and says so in the trace. The last component may not exist yet
// (the run directory's own name, which is ASCII).
void make_ansi_safe(wchar_t* path, size_t capacity);
