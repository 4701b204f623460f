#include "payload/target_path.h"

#include "base/fixed_buffer.h"

wchar_t target_path[kTargetPathCapacity];
wchar_t module_path[kTargetPathCapacity];

void build_target_path(const wchar_t* directory, const wchar_t* entry_path)
{
    copy_bounded(target_path, kTargetPathCapacity, directory);
    append_bounded(target_path, kTargetPathCapacity, L"\\");
    append_bounded(target_path, kTargetPathCapacity, entry_path);
    if (module_path[0] == L'\0')
        copy_bounded(module_path, kTargetPathCapacity, target_path);
}
