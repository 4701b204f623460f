#include "base/processor_count.h"

#include <windows.h>

unsigned usable_processor_count()
{
    DWORD_PTR process_mask = 0;
    DWORD_PTR system_mask = 0;
    if (!GetProcessAffinityMask(GetCurrentProcess(), &process_mask, &system_mask) || process_mask == 0)
        return 1;
    return static_cast<unsigned>(__builtin_popcountll(process_mask));
}
