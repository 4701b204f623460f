#include "launcher/command_line_split.h"

const wchar_t* command_line_tail(const wchar_t* line)
{
    const wchar_t* p = line;
    if (*p == L'"') {
        ++p;
        while (*p != L'\0' && *p != L'"')
            ++p;
        return *p == L'"' ? p + 1 : p;
    }
    while (*p != L'\0' && *p != L' ' && *p != L'\t')
        ++p;
    return p;
}
