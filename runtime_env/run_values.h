// The values that a run makes once and hands on: pure functions, so that the
// generator and the formats can be checked on their own.
#pragma once

#include <cstdint>

// 11 characters from the base64url alphabet and a terminator, made from a
// non-zero seed by eight xorshift steps (one byte after each).
void random_value_from_seed(uint32_t seed, wchar_t out[12]);

// The seed for a new random value: both halves of a counter reading and of
// an address, and the process ID, folded together; never 0.
uint32_t random_seed(uint64_t counter, uint64_t address, uint32_t process_id);

// The microsecond within the second of a FILETIME count, as 6 digits.
void time_us_value(uint64_t filetime, wchar_t out[7]);

// The whole FILETIME count in decimal.
void start_value(uint64_t filetime, wchar_t out[21]);
