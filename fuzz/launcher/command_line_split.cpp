// A command line of the fuzzer's bytes read by the launcher for where its
// program name ends, against a second reading of the rules that the unit
// tests pin against the system's own splitting: the same place, inside the
// line.
//
// Each byte gives a unit: below 0xC0 one of the units that steer the rules
// (blank, tab, quote, backslash, letters, a line feed), from 0xC0 on the
// next two bytes are a unit of their own.

#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "launcher/command_line_split.h"

namespace {

const char16_t kSteering[] = {u' ', u'\t', u'"', u'\\', u'a', u'b', u'\n', u'"', u'\\', u' ', u'\u00e9', u'\v'};

// Where a second reading of the rules ends the program name.
std::size_t name_end(const std::u16string& line)
{
    std::size_t i = 0;
    if (i < line.size() && line[i] == u'"') {
        for (++i; i < line.size() && line[i] != u'"'; ++i) {
        }
        return i < line.size() ? i + 1 : i;
    }
    for (; i < line.size() && line[i] != u' ' && line[i] != u'\t'; ++i) {
    }
    return i;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::u16string line;
    for (std::size_t i = 0; i < size && line.size() < 4096; ++i) {
        if (data[i] < 0xC0) {
            line.push_back(kSteering[data[i] % (sizeof kSteering / sizeof kSteering[0])]);
        } else if (i + 2 < size) {
            const char16_t unit = static_cast<char16_t>(data[i + 1] | (data[i + 2] << 8));
            i += 2;
            if (unit != 0) line.push_back(unit);
        }
    }
    const auto* text = reinterpret_cast<const wchar_t*>(line.c_str());
    const wchar_t* tail = command_line_tail(text);
    FUZZ_CHECK(tail >= text && tail <= text + line.size(), "a tail outside the line");
    FUZZ_CHECK(static_cast<std::size_t>(tail - text) == name_end(line), "a program name other than the rules give");
    return 0;
}
