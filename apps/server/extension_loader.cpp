/*
 * Filters the sorted file list down to the DLLs in subdirectories, loads each and asks it for its
 * name. A failed load or a missing export is recorded in that DLL's result and does not stop the
 * loop. Loaded modules are not freed, so they stay in the process after the results are returned.
 */
#include "extension_loader.h"

#include <windows.h>

#include "files_below.h"

namespace {

using ExtensionNameFunction = const wchar_t* (*)();

bool is_dll_in_subdirectory(const std::wstring& relative_path)
{
    // The length test keeps the subtraction below from wrapping; "a\x.DLL" passes, while "x.dll"
    // at the root does not.
    if (relative_path.find(L'\\') == std::wstring::npos || relative_path.size() < 4)
        return false;
    return _wcsicmp(relative_path.c_str() + relative_path.size() - 4, L".dll") == 0;
}

}  // namespace

std::vector<ExtensionResult> load_extensions(const std::wstring& server_folder)
{
    std::vector<ExtensionResult> results;
    for (const FoundFile& file : files_below(server_folder)) {
        if (!is_dll_in_subdirectory(file.relative_path))
            continue;
        ExtensionResult result;
        result.relative_path = file.relative_path;
        // The extension's own folder first for its dependencies, then the
        // process's DLL directories, which include the run directory.
        HMODULE module = LoadLibraryExW((server_folder + L"\\" + file.relative_path).c_str(), nullptr,
                                        LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
        if (module == nullptr) {
            // The error code is read before another system call can overwrite it.
            result.error = GetLastError();
        } else {
            auto name_of = reinterpret_cast<ExtensionNameFunction>(
                reinterpret_cast<void*>(GetProcAddress(module, "extension_name")));
            result.has_name_export = name_of != nullptr;
            if (name_of != nullptr)
                result.name = name_of();
        }
        results.push_back(result);
    }
    return results;
}
