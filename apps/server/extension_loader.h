#pragma once

#include <string>
#include <vector>

struct ExtensionResult {
    std::wstring relative_path;  // of the DLL, below the server's folder
    std::wstring name;           // what its extension_name() returned
    unsigned long error = 0;     // system error of loading; 0 when loaded
    bool has_name_export = false;
};

// Loads every DLL in the subdirectories (at any depth) of server_folder as an
// extension module, in the order of their relative paths. The DLLs at the
// root are the server's own runtime, not extensions.
std::vector<ExtensionResult> load_extensions(const std::wstring& server_folder);
