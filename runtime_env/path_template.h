// Path templates: literal text and placeholder fields, upper-case names in
// braces ("{TEMP}\onefile_{PID}_{TIME_US}_{RANDOM}"), expanded at run time.
#pragma once

#include <cstddef>

// Expands template_text into output, which holds `capacity` UTF-16 units
// with the terminator; the output is terminated after every step.
// False: an unknown placeholder, no room for a literal character, a folder
// lookup that failed (also a temporary folder that neither GetTempPathW nor
// TMP, TEMP or USERPROFILE names, or that does not fit the room left), or
// a field that cannot be read. A placeholder value that does not fit ends
// the process (abort). Expanding a run value that is not in the environment
// makes it and publishes it there, so that every later expansion, here or
// in a child, repeats this one.
bool expand_path_template(wchar_t* output, const wchar_t* template_text, size_t capacity);

// From now on "{PROGRAM}" (and so "{PROGRAM_BASE}", "{PROGRAM_DIR}") stands
// for path instead of argv[0]; path must live until the process ends.
void set_program_path(const wchar_t* path);
