// The user's profile and local application-data folders, found as the
// shell's folder lookup finds them, without loading the shell's library on
// a run's path.
#pragma once

// Each writes the folder into path, which holds MAX_PATH units (the shell's
// own limit), and answers false when the folder cannot be found or does not
// fit.
bool find_profile_folder(wchar_t* path);
bool find_local_app_data_folder(wchar_t* path);
