// Test application module written as a program that knows only the ANSI
// file functions: it takes its own folder from GetModuleFileNameA and
// opens data.txt there with fopen, as such a program opens its scripts.
// run_code returns 21 when the file reads "ANSI data", 31 when fopen fails,
// 32 when it reads something else; it prints the ANSI path it tried.
#include <windows.h>

#include <cstdio>
#include <cstring>

extern "C" __declspec(dllexport) int run_code(int, wchar_t**, const wchar_t*)
{
    HMODULE self = nullptr;
    GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<const char*>(&run_code), &self);
    char path[MAX_PATH * 4];
    const DWORD length = GetModuleFileNameA(self, path, sizeof path);
    if (length == 0 || length >= sizeof path)
        return 31;
    char* last = strrchr(path, '\\');
    if (last == nullptr || static_cast<size_t>(last - path) + 10 >= sizeof path)
        return 31;
    strcpy(last + 1, "data.txt");
    printf("%s\n", path);
    fflush(stdout);
    FILE* file = fopen(path, "rb");
    if (file == nullptr)
        return 31;
    char content[64] = "";
    const size_t read = fread(content, 1, sizeof content - 1, file);
    fclose(file);
    content[read] = '\0';
    return strcmp(content, "ANSI data") == 0 ? 21 : 32;
}
