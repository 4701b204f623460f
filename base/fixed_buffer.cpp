/*
 * Checks lengths, terminator included, before copying, and aborts when a limit is broken, so no
 * caller goes on with a truncated string.
 */
#include "base/fixed_buffer.h"

#include <cstdlib>
#include <cstring>
#include <cwchar>

size_t terminated_length(const wchar_t* s, size_t capacity)
{
    for (size_t i = 0; i < capacity; ++i) {
        if (s[i] == L'\0')
            return i;
    }
    abort();
}

void copy_bounded(wchar_t* dst, size_t capacity, const wchar_t* src)
{
    size_t n = wcslen(src);
    if (n + 1 > capacity)
        abort();
    memcpy(dst, src, (n + 1) * sizeof(wchar_t));
}

void append_bounded(wchar_t* dst, size_t capacity, const wchar_t* src)
{
    size_t used = terminated_length(dst, capacity);
    size_t n = wcslen(src);
    // With 3 units used and 4 to add, a capacity of 8 is just enough; the copy then starts on the
    // old terminator.
    if (used + n + 1 > capacity)
        abort();
    memcpy(dst + used, src, (n + 1) * sizeof(wchar_t));
}

void widen_one_by_one(const char* narrow, wchar_t* out, size_t capacity)
{
    size_t count = 0;
    out[0] = L'\0';
    for (const char* p = narrow; *p != '\0'; ++p) {
        // Keeps one unit free for the terminator, which is written again after each character.
        if (count + 1 >= capacity)
            abort();
        const char one[2] = {*p, '\0'};
        wchar_t scratch[2];
        if (mbstowcs(scratch, one, 2) != 1)
            abort();
        out[count++] = scratch[0];
        out[count] = L'\0';
    }
}
