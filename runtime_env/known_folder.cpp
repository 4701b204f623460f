#include "runtime_env/known_folder.h"

#include "base/system_library.h"

#include <windows.h>
#include <shlobj.h>

// Both libraries come from the system directory only, and only on first use:
// the profile folder is needed once per parent run (the directory cache's
// seed), the local application data by no template of the launcher's own.

// The profile folder is the one the user's token names, which is what the
// shell answers for it; USERPROFILE and the like may say otherwise.
// USERENV is a small library, loaded in a few milliseconds, where SHELL32
// takes tens.
bool find_profile_folder(wchar_t* path)
{
    using ProfileDirectory = BOOL(WINAPI*)(HANDLE, LPWSTR, LPDWORD);
    auto profile_directory = system_function<ProfileDirectory>(L"userenv.dll", "GetUserProfileDirectoryW");
    auto open_token = system_function<decltype(&OpenProcessToken)>(L"advapi32.dll", "OpenProcessToken");
    if (profile_directory == nullptr || open_token == nullptr)
        return false;
    HANDLE token = nullptr;
    if (!open_token(GetCurrentProcess(), TOKEN_QUERY, &token))
        return false;
    DWORD size = MAX_PATH;  // a longer profile fails, as with the shell's lookup
    BOOL found = profile_directory(token, path, &size);
    CloseHandle(token);
    return found != FALSE;
}

bool find_local_app_data_folder(wchar_t* path)
{
    using FolderPath = HRESULT(WINAPI*)(HWND, int, HANDLE, DWORD, LPWSTR);
    auto folder_path = system_function<FolderPath>(L"shell32.dll", "SHGetFolderPathW");
    if (folder_path == nullptr)
        return false;
    return folder_path(nullptr, CSIDL_LOCAL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, path) == S_OK;
}
