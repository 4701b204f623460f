// A version.dll planted beside a module that imports it: where the loader
// takes it, the module's call answers 42.
extern "C" __declspec(dllexport) unsigned long GetFileVersionInfoSizeW(const wchar_t*, unsigned long*)
{
    return 42;
}
