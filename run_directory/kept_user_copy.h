// A payload file that differs from its record when its kept directory is
// repaired or taken apart was changed by the user (or by the application
// for the user): it is the user's, and never deleted. Where the payload's
// file must take its place (a repair; a new version that ships a file of
// that name), the user's copy is kept beside it as "<name>.user-changed"
// ("<name>.user-changed-2" and on when that is taken), and the start says
// so once, naming both.
#pragma once

#include "run_directory/kept_paths.h"

inline constexpr wchar_t kUserCopySuffix[] = L".user-changed";

// True when the last component of `name` is a user's copy's name.
bool is_user_copy_name(const wchar_t* name);

// The `number`th user's copy name for `relative` (from 1), into `out`
// (kKeptPathCapacity units); false past the last one, or when it does not fit.
bool user_copy_path(const wchar_t* relative, unsigned number, wchar_t* out);

// Writes to `out` the first user's copy name for `relative` that nothing
// below `folder` has; false when there is none.
bool free_user_copy_path(const KeptFolder& folder, const wchar_t* relative, wchar_t* out);

// Says (trace and warning) that the changed `relative` below `directory`
// is kept as `copy` (relative) beside the payload's file.
void say_user_copy_kept(const wchar_t* directory, const wchar_t* relative, const wchar_t* copy);
