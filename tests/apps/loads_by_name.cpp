// Test application module that loads DLLs itself, as applications do once
// they run: its first argument says how.
//   name     LoadLibraryW(L"dep.dll"), by name alone
//   plugin   LoadLibraryW of plugins\needs_dep.dll by its full path (it
//            imports dep.dll, which lies at the run directory's root), and
//            its run_code
// run_code returns what the dep.dll that was found answers (the genuine one
// 11, a planted one 66), 90 when none could be loaded, 91 when the function
// is missing, 92 for another argument.
#include <windows.h>

#include <cwchar>
#include <string>

namespace {
using Answer = int (*)();
using RunCode = int (*)(int, wchar_t**, const wchar_t*);
}  // namespace

extern "C" __declspec(dllexport) int run_code(int argc, wchar_t** argv, const wchar_t* module_path)
{
    if (argc < 2)
        return 92;
    if (wcscmp(argv[1], L"name") == 0) {
        HMODULE dep = LoadLibraryW(L"dep.dll");
        if (dep == nullptr)
            return 90;
        auto answer = reinterpret_cast<Answer>(reinterpret_cast<void*>(GetProcAddress(dep, "dep_value")));
        return answer != nullptr ? answer() : 91;
    }
    if (wcscmp(argv[1], L"plugin") == 0) {
        std::wstring plugin(module_path);
        plugin.resize(plugin.rfind(L'\\') + 1);
        plugin += L"plugins\\needs_dep.dll";
        HMODULE loaded = LoadLibraryW(plugin.c_str());
        if (loaded == nullptr)
            return 90;
        auto run = reinterpret_cast<RunCode>(reinterpret_cast<void*>(GetProcAddress(loaded, "run_code")));
        return run != nullptr ? run(argc, argv, module_path) : 91;
    }
    return 92;
}
