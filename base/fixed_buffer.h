// Bounded copies into the launcher's fixed-size UTF-16 buffers.
// Capacities count the terminating NUL. A copy that would not fit ends the
// process through abort(): a broken internal limit is never reported.
#pragma once

#include <cstddef>

// Length of s, or abort when it has no terminator within capacity units.
size_t terminated_length(const wchar_t* s, size_t capacity);

// dst = src; aborts when src with its terminator needs more than capacity units.
void copy_bounded(wchar_t* dst, size_t capacity, const wchar_t* src);

// dst += src; aborts when the result with its terminator would not fit.
void append_bounded(wchar_t* dst, size_t capacity, const wchar_t* src);

// Widens an ASCII string one byte at a time with mbstowcs, as environment
// variable names are widened; aborts on a byte that does not convert to
// exactly one wide character or on more than capacity - 1 characters.
void widen_one_by_one(const char* narrow, wchar_t* out, size_t capacity);
