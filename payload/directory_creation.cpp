#include "payload/directory_creation.h"
#include "payload/directory_creation_test_hooks.h"

#include "base/fixed_buffer.h"
#include "base/messages.h"
#include "base/reporters.h"
#include "base/run_state.h"
#include "payload/target_path.h"
#include "runtime_env/path_template.h"
#include "runtime_env/private_directory.h"

#include <windows.h>

#include <cstdlib>
#include <cwchar>

namespace {
constexpr int kDirectoryCacheSlots = 1024;

wchar_t* directory_cache[kDirectoryCacheSlots];
int directory_cache_count;
DWORD creation_error;

// A directory that cannot be copied stays out of the cache; the cache never
// holds an empty slot.
void remember_directory(const wchar_t* directory)
{
    if (directory_cache_count >= kDirectoryCacheSlots)
        return;
    wchar_t* copy = _wcsdup(directory);
    if (copy != nullptr)
        directory_cache[directory_cache_count++] = copy;
}
}  // namespace

void ensure_parent_directory(const wchar_t* path)
{
    wchar_t parent[kTargetPathCapacity];
    copy_bounded(parent, kTargetPathCapacity, path);
    size_t length = wcslen(parent);
    // A "\" at position 0 is never taken: there is no directory above it.
    size_t cut = length;
    while (cut > 1 && parent[cut - 1] != L'\\')
        --cut;
    if (cut <= 1)
        return;
    parent[cut - 1] = L'\0';
    if (make_directory_cached(parent))
        return;
    ensure_parent_directory(parent);
    make_directory_cached(parent);
}

bool make_directory_cached(const wchar_t* directory)
{
    if (directory_cache_count == 0) {
        wchar_t home[kTargetPathCapacity];
        if (!expand_path_template(home, L"{HOME}", kTargetPathCapacity))
            fail_template_expansion(L"{HOME}");
        remember_directory(home);
    }
    for (int i = 0; i < directory_cache_count; ++i) {
        if (wcscmp(directory_cache[i], directory) == 0)
            return true;
    }
    // A drive designator such as C: always exists.
    if (wcslen(directory) == 2 && directory[1] == L':')
        return true;
    SECURITY_ATTRIBUTES* attributes = private_directory_attributes();
    if (attributes == nullptr)
        return false;
    if (!CreateDirectoryW(directory, attributes)) {
        const DWORD error = GetLastError();
        if (error != ERROR_ALREADY_EXISTS) {
            if (creation_error == 0 || creation_error == ERROR_PATH_NOT_FOUND)
                creation_error = error;
            return false;
        }
        // A run directory that someone else made first is not ours to fill:
        // its name is new for every run, so it was planted.
        if (wcscmp(directory, run_directory) == 0)
            fail_with_system_error(kUnpackFailed, ERROR_ALREADY_EXISTS);
    } else if (wcscmp(directory, run_directory) == 0) {
        run_directory_made.store(true);
    }
    remember_directory(directory);
    return true;
}

unsigned long directory_creation_error()
{
    return creation_error;
}

void forget_directories_below(const wchar_t* directory)
{
    const size_t length = wcslen(directory);
    int kept = 0;
    for (int i = 0; i < directory_cache_count; ++i) {
        wchar_t* known = directory_cache[i];
        const bool below = wcsncmp(known, directory, length) == 0 && (known[length] == L'\0' || known[length] == L'\\');
        if (below)
            free(known);
        else
            directory_cache[kept++] = known;
    }
    directory_cache_count = kept;
}
