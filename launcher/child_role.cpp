#include "launcher/child_role.h"

#include "base/messages.h"
#include "base/reporters.h"
#include "base/trace.h"
#include "launcher/missing_import.h"
#include "launcher/start_signal.h"
#include "runtime_env/executable_identity.h"
#include "runtime_env/handoff_env.h"

#include <windows.h>
#include <psapi.h>

#include <cstdlib>
#include <cwchar>

namespace {
constexpr DWORD kParentPathCapacity = 2048;

using RunCode = int (*)(int, wchar_t**, const wchar_t*);

// The process ID named by ZARVEL_ONEFILE_PARENT, when it is a whole
// decimal number that fits in 32 bits.
bool parent_process_id(DWORD& process_id)
{
    wchar_t* value = env_get(kParentVariable);
    if (value == nullptr)
        return false;
    unsigned long long number = 0;
    const bool whole = parse_handoff_number(value, 0xFFFFFFFFull, number);
    free(value);
    process_id = static_cast<DWORD>(number);
    return whole;
}
}  // namespace

bool runs_this_executable(DWORD process_id, bool& cut)
{
    cut = false;
    HANDLE process = OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, process_id);
    if (process == nullptr)
        return false;
    wchar_t path[kParentPathCapacity];
    DWORD length = K32GetModuleFileNameExW(process, nullptr, path, kParentPathCapacity);
    CloseHandle(process);
    if (length == 0)
        return false;
    // A name that fills the buffer may be cut short, and a cut name never
    // matches.
    if (length >= kParentPathCapacity - 1) {
        cut = true;
        return false;
    }
    // The same name as this process's own is the same file: the parent
    // starts its child by its own module file name, so the child is spared
    // the two canonical forms (each a final path and a short path, which
    // list every folder on the way under Wine).
    static wchar_t own_name[kParentPathCapacity];
    if (own_name[0] == L'\0') {
        const DWORD own_length = GetModuleFileNameW(nullptr, own_name, kParentPathCapacity);
        if (own_length == 0 || own_length >= kParentPathCapacity - 1)
            own_name[0] = L'\0';
    }
    if (own_name[0] != L'\0' && wcscmp(path, own_name) == 0)
        return true;
    canonicalize_executable_path(path, kParentPathCapacity);
    return wcscmp(path, own_executable_path(true)) == 0;
}

bool recognise_parent()
{
    DWORD process_id = 0;
    if (!parent_process_id(process_id))
        return false;
    bool cut = false;
    const bool same = runs_this_executable(process_id, cut);
    // A cut name cannot be told apart: a child would then take the parent
    // role and start yet another child, so the run ends here.
    if (cut)
        abort();
    if (same) {
        set_trace_role("child");
        trace(L"started by the parent, process %lu", static_cast<unsigned long>(process_id));
    }
    return same;
}

int run_application_module(int argc, wchar_t** argv, const wchar_t* module_path, const wchar_t* run_directory)
{
    // Every later load of the process, the application's own LoadLibrary
    // calls included, searches the run directory (and the folders that the
    // application adds itself) and the system folder: never the launcher's
    // folder, the current directory or PATH, where a DLL of the same name
    // may have been put beside a downloaded launcher.
    SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_USER_DIRS | LOAD_LIBRARY_SEARCH_SYSTEM32);
    AddDllDirectory(run_directory);
    // The module's own dependencies: its folder first, then as above.
    HMODULE module = LoadLibraryExW(module_path, nullptr,
                                    LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_USER_DIRS |
                                        LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (module == nullptr) {
        const DWORD error = GetLastError();
        trace_why_module_not_loaded(module_path, run_directory);
        fail_with_system_error(kLoadDllFailed, error);
    }
    auto run_code = reinterpret_cast<RunCode>(reinterpret_cast<void*>(GetProcAddress(module, "run_code")));
    if (run_code == nullptr)
        fail_with_message(kDllEntryPointNotFound);
    trace(L"module %ls loaded from %ls: calling run_code", module_path, run_directory);
    signal_start();
    const int exit_code = run_code(argc, argv, module_path);
    trace(L"exit code %d, from run_code", exit_code);
    return exit_code;
}
