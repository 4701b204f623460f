// A command line of the fuzzer's bytes split by the launcher, into the
// buffers its header documents as always enough (allocated to their exact
// size), and by a second reading of the rules that the unit tests pin
// against the system's own splitting: the same arguments, in order.
//
// Each byte gives a unit: below 0xC0 one of the units that steer the rules
// (blank, tab, quote, backslash, letters, a line feed), from 0xC0 on the
// next two bytes are a unit of their own.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "launcher/command_line_split.h"

namespace {

const char16_t kSteering[] = {u' ', u'\t', u'"', u'\\', u'a', u'b', u'\n', u'"', u'\\', u' ', u'\u00e9', u'\v'};

std::vector<std::u16string> model(const std::u16string& line)
{
    std::vector<std::u16string> out;
    std::size_t i = 0;
    std::u16string name;
    if (i < line.size() && line[i] == u'"') {
        for (++i; i < line.size() && line[i] != u'"'; ++i) name.push_back(line[i]);
        if (i < line.size()) ++i;
    } else {
        for (; i < line.size() && line[i] != u' ' && line[i] != u'\t'; ++i) name.push_back(line[i]);
    }
    out.push_back(name);
    const auto blank = [&](std::size_t at) { return line[at] == u' ' || line[at] == u'\t'; };
    while (i < line.size() && blank(i)) ++i;
    while (i < line.size()) {
        std::u16string argument;
        bool inside = false;
        while (i < line.size() && !(blank(i) && !inside)) {
            std::size_t backslashes = 0;
            while (i < line.size() && line[i] == u'\\') ++backslashes, ++i;
            if (i >= line.size() || line[i] != u'"') {
                argument.append(backslashes, u'\\');
                if (backslashes == 0) argument.push_back(line[i++]);
                continue;
            }
            // Half the backslashes stay; an odd one makes the first quote
            // a literal that does not count. The run of quotes is counted
            // from the state of the region.
            argument.append(backslashes / 2, u'\\');
            std::size_t quotes = 0;
            while (i < line.size() && line[i] == u'"') ++quotes, ++i;
            int count = inside ? 1 : 0;
            std::size_t k = 0;
            if (backslashes % 2 == 1) {
                argument.push_back(u'"');
                k = 1;
            }
            for (; k < quotes; ++k) {
                if (++count == 3) {
                    argument.push_back(u'"');
                    count = 0;
                }
            }
            inside = count == 1;
        }
        out.push_back(argument);
        while (i < line.size() && blank(i)) ++i;
    }
    return out;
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
    if (line.empty()) return 0;  // the module's own name, not a split
    const std::size_t text_capacity = 2 * (line.size() + 1);
    const std::size_t argument_capacity = line.size() / 2 + 1;
    std::unique_ptr<wchar_t[]> text(new wchar_t[text_capacity]);
    std::unique_ptr<wchar_t*[]> arguments(new wchar_t*[argument_capacity]);
    const int count = split_command_line(reinterpret_cast<const wchar_t*>(line.c_str()), arguments.get(),
                                         argument_capacity, text.get(), text_capacity);
    FUZZ_CHECK(count >= 1 && static_cast<std::size_t>(count) <= argument_capacity, "a count out of range");
    std::vector<std::u16string> split;
    for (int i = 0; i < count; ++i) {
        FUZZ_CHECK(arguments[i] >= text.get() && arguments[i] < text.get() + text_capacity,
                   "an argument outside the text");
        split.emplace_back(reinterpret_cast<const char16_t*>(arguments[i]));
    }
    FUZZ_CHECK(split == model(line), "arguments other than the rules give");
    return 0;
}
