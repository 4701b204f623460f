/*
 * Turns clock readings, an address and a process ID into the text of the run values, without
 * touching the system or keeping state. A caller folds its inputs into a seed first, then expands
 * that seed into characters.
 */
#include "runtime_env/run_values.h"

#include <cstdio>

namespace {
const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

uint32_t xorshift_step(uint32_t s)
{
    // Zero would map to itself forever, which is why the seed must not be zero.
    s ^= s << 13;
    s ^= s >> 17;
    s ^= s << 5;
    return s;
}

void widen_digits(const char* digits, wchar_t* out)
{
    // The terminator is copied too, and ends the loop.
    while ((*out++ = static_cast<wchar_t>(*digits++)) != L'\0') {
    }
}
}  // namespace

uint32_t random_seed(uint64_t counter, uint64_t address, uint32_t process_id)
{
    uint32_t seed = static_cast<uint32_t>(counter) ^ static_cast<uint32_t>(counter >> 32) ^
                    static_cast<uint32_t>(address) ^ static_cast<uint32_t>(address >> 32) ^ process_id;
    return seed == 0 ? 1 : seed;
}

void random_value_from_seed(uint32_t seed, wchar_t out[12])
{
    uint8_t bytes[9] = {};  // the ninth, zero, pads the last group
    for (int k = 0; k < 8; ++k) {
        seed = xorshift_step(seed);
        bytes[k] = static_cast<uint8_t>(seed);
    }
    // Three bytes give four characters; the last group has two bytes and
    // gives three, the third taking the low 4 bits and two zero bits.
    int n = 0;
    for (int i = 0; i < 9; i += 3) {
        uint32_t group = (uint32_t{bytes[i]} << 16) | (uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
        // 4 + 4 + 3 gives the 11 characters; the last group's lowest 6 bits are padding and are
        // dropped.
        int characters = i < 6 ? 4 : 3;
        for (int c = 0; c < characters; ++c)
            out[n++] = static_cast<wchar_t>(kAlphabet[(group >> (18 - 6 * c)) & 63]);
    }
    out[n] = L'\0';
}

void time_us_value(uint64_t filetime, wchar_t out[7])
{
    char digits[16];
    // FILETIME counts 100 ns units: 10000050 becomes 1000005 microseconds, then 5, written as
    // 000005.
    snprintf(digits, sizeof digits, "%06ld", static_cast<long>((filetime / 10) % 1000000));
    widen_digits(digits, out);
}

void start_value(uint64_t filetime, wchar_t out[21])
{
    char digits[24];
    snprintf(digits, sizeof digits, "%lld", static_cast<long long>(filetime));
    widen_digits(digits, out);
}
