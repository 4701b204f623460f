// Test application module that imports middle.dll, which imports dep.dll:
// run_code returns what that dep.dll answers.
extern "C" __declspec(dllimport) int middle_value();

extern "C" __declspec(dllexport) int run_code(int, wchar_t**, const wchar_t*)
{
    return middle_value();
}
