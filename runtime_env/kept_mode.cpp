#include "runtime_env/kept_mode.h"

#include "base/fixed_buffer.h"

#include <cwchar>

namespace {
// "_" and the 16 hex digits after the program name.
constexpr int kHashSuffixUnits = 17;
}  // namespace

bool kept_mode()
{
    return tarnwick_kept_directory[0] != L'\0';
}

bool kept_check_content()
{
    return (tarnwick_kept_options & kKeptCheckContent) != 0;
}

uint64_t kept_program_identity()
{
    return tarnwick_kept_program.identity;
}

uint64_t kept_program_version()
{
    return tarnwick_kept_program.version;
}

const wchar_t* kept_directory_name()
{
    return tarnwick_kept_directory;
}

void kept_program_name(wchar_t* out, int capacity)
{
    copy_bounded(out, capacity, tarnwick_kept_directory);
    const size_t length = wcslen(out);
    // Counted from the end, so underscores inside the program name do no harm:
    // TOOL_0123456789abcdef has 21 units and keeps 4, TOOL.
    if (length > kHashSuffixUnits)
        out[length - kHashSuffixUnits] = L'\0';
}
