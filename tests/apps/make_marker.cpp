// Test driver: "make_marker PATH [TEXT]" makes PATH as a run of the launcher
// makes its marker (a new file whose access rules give the user full access
// and nobody else anything), with TEXT (ASCII) as its content: what a dead
// run leaves behind, without running one.
#include <windows.h>
#include <sddl.h>

#include <cstdio>
#include <cwchar>
#include <string>

int wmain(int argc, wchar_t** argv)
{
    if (argc != 2 && argc != 3) {
        fprintf(stderr, "usage: make_marker PATH [TEXT]\n");
        return 125;
    }
    HANDLE token = nullptr;
    alignas(8) unsigned char user[512];
    DWORD size = 0;
    wchar_t* sid = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token) ||
        !GetTokenInformation(token, TokenUser, user, sizeof user, &size) ||
        !ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(user)->User.Sid, &sid)) {
        fprintf(stderr, "cannot read the user: %lu\n", GetLastError());
        return 1;
    }
    std::wstring sddl = L"D:P(A;OICI;FA;;;" + std::wstring(sid) + L")";
    SECURITY_ATTRIBUTES attributes{sizeof attributes, nullptr, FALSE};
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1,
                                                              &attributes.lpSecurityDescriptor, nullptr)) {
        fprintf(stderr, "cannot build the descriptor: %lu\n", GetLastError());
        return 1;
    }
    HANDLE f = CreateFileW(argv[1], GENERIC_WRITE, 0, &attributes, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f == INVALID_HANDLE_VALUE) {
        fprintf(stderr, "cannot make %ls: %lu\n", argv[1], GetLastError());
        return 1;
    }
    std::string content;
    for (const wchar_t* p = argc == 3 ? argv[2] : L""; *p != L'\0'; ++p)
        content += static_cast<char>(*p);
    DWORD written = 0;
    const bool ok = WriteFile(f, content.data(), static_cast<DWORD>(content.size()), &written, nullptr) &&
                    written == content.size();
    CloseHandle(f);
    return ok ? 0 : 1;
}
