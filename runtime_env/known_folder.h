// The user's profile and local application-data folders, found where the
// system keeps them for the user this process runs as, without loading a
// library: the shell's (SHELL32, which brings USER32 and ADVAPI32 along)
// and the profile library's (USERENV, which brings ADVAPI32) are each
// loaded in tens of milliseconds, and a library loaded while a console
// event is handled can deadlock the process. So both roles find them
// through NTDLL, which every process has: the user's SID from the
// process's token, then the registry:
//   - the profile: ProfileImagePath of the user's entry, <SID>, in the
//     machine's profile list (HKLM: SOFTWARE, Microsoft, Windows NT,
//     CurrentVersion, ProfileList), the folder the system loaded the
//     profile from;
//   - local application data: "Local AppData" of the user's shell folders
//     (HKCU: Software, Microsoft, Windows, CurrentVersion, Explorer, User
//     Shell Folders), with %USERPROFILE% standing for that profile folder,
//     as the shell expands it; "<profile>\AppData\Local" when it is not
//     set.
// The variables USERPROFILE and LOCALAPPDATA, which a caller may have
// changed, are not asked.
#pragma once

// Each writes the folder into path, which holds MAX_PATH units (the
// shell's own limit), and answers false when the folder cannot be found,
// does not fit, or is not a full path ("X:\..." or "\\server\share...",
// with no variable left unexpanded): a value of the wrong type, an empty
// or relative one ("AppData\Local", "C:") never stands for a folder under
// the current directory or a drive's current folder.
bool find_profile_folder(wchar_t* path);
bool find_local_app_data_folder(wchar_t* path);
