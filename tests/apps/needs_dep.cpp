// Test application module that imports dep.dll: run_code returns what the
// dep.dll that the loader found answers.
extern "C" __declspec(dllimport) int dep_value();

extern "C" __declspec(dllexport) int run_code(int, wchar_t**, const wchar_t*)
{
    return dep_value();
}
