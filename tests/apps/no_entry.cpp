// Test application module that loads fine but exports no run_code.
extern "C" __declspec(dllexport) int not_run_code(int, wchar_t**, const wchar_t*)
{
    return 0;
}
