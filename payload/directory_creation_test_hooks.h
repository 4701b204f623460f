// One directory of the run made on its own (directory_creation.h), for the
// unit tests.
#pragma once

// True when the directory exists or was made. Remembers the directories it
// knows, seeded with the user's profile directory. Ends the process with
// the unpack message when the directory is the run directory and was
// there already.
bool make_directory_cached(const wchar_t* directory);
