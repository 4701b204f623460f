// Where each payload entry goes: the run directory, "\", the entry's
// path; and where the application module lies, the first entry's such
// path. Both roles.
#pragma once

constexpr unsigned kTargetPathCapacity = 4096;

// Where the current entry goes (run directory, "\", entry path) and the
// first entry's such path, the application module.
extern wchar_t target_path[kTargetPathCapacity];
extern wchar_t module_path[kTargetPathCapacity];

// Joins the entry path to the run directory into target_path; the first
// entry's target path also becomes the module path. Both roles.
void build_target_path(const wchar_t* directory, const wchar_t* entry_path);
