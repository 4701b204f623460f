// Test application module that imports a function of version.dll, a system
// library that is not among the known ones: the loader takes the first
// version.dll on the module's search path. run_code returns what that
// library answers for a file that does not exist: 0 from the system's.
#include <windows.h>

extern "C" __declspec(dllexport) int run_code(int, wchar_t**, const wchar_t*)
{
    DWORD handle = 0;
    return static_cast<int>(GetFileVersionInfoSizeW(L"Z:\\no such file.dll", &handle));
}
