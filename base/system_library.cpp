/*
 * Loads the library on demand and does not release its handle, so the returned address stays
 * valid.
 */
#include "base/system_library.h"

#include <windows.h>

void* find_system_function(const wchar_t* library, const char* function)
{
    HMODULE module = LoadLibraryExW(library, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (module == nullptr)
        return nullptr;
    return reinterpret_cast<void*>(GetProcAddress(module, function));
}
