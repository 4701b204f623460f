// Test driver: writes what the system says about the access rules of paths.
//   dacl_dump OUT PATH...
// OUT gets, as UTF-8, one line "user=<SID of this process's user>", then
// per PATH one line "<PATH>\t<SDDL of its DACL>" (a trailing backslash of
// PATH is dropped), or "<PATH>\terror=<code>". OUT is written under a
// temporary name and then moved, so a reader never sees half of it.
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <string>

namespace {

std::string utf8(const std::wstring& s)
{
    int n = WideCharToMultiByte(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0, nullptr, nullptr);
    std::string out(n, '\0');
    WideCharToMultiByte(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), out.data(), n, nullptr, nullptr);
    return out;
}

std::wstring user_sid()
{
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
        return L"error=" + std::to_wstring(GetLastError());
    unsigned char buffer[512];
    DWORD size = 0;
    std::wstring out = L"error";
    if (GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &size)) {
        wchar_t* text = nullptr;
        if (ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid, &text)) {
            out = text;
            LocalFree(text);
        }
    }
    CloseHandle(token);
    return out;
}

std::wstring dacl_of(std::wstring path)
{
    while (path.size() > 3 && path.back() == L'\\')
        path.pop_back();
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    DWORD error = GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                                        nullptr, nullptr, &descriptor);
    if (error != ERROR_SUCCESS)
        return L"error=" + std::to_wstring(error);
    wchar_t* text = nullptr;
    std::wstring out;
    if (ConvertSecurityDescriptorToStringSecurityDescriptorW(descriptor, SDDL_REVISION_1, DACL_SECURITY_INFORMATION,
                                                             &text, nullptr)) {
        out = text;
        LocalFree(text);
    } else {
        out = L"error=" + std::to_wstring(GetLastError());
    }
    LocalFree(descriptor);
    return out;
}

}  // namespace

int wmain(int argc, wchar_t** argv)
{
    if (argc < 3)
        return 125;
    std::string report = "user=" + utf8(user_sid()) + "\n";
    for (int i = 2; i < argc; ++i)
        report += utf8(argv[i]) + "\t" + utf8(dacl_of(argv[i])) + "\n";
    std::wstring partial = std::wstring(argv[1]) + L".part";
    HANDLE f = CreateFileW(partial.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (f == INVALID_HANDLE_VALUE)
        return 1;
    DWORD written = 0;
    WriteFile(f, report.data(), static_cast<DWORD>(report.size()), &written, nullptr);
    CloseHandle(f);
    return MoveFileExW(partial.c_str(), argv[1], MOVEFILE_REPLACE_EXISTING) ? 0 : 1;
}
