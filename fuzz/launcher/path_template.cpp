// A path template of the fuzzer's bytes (one byte a unit, from 0xF0 on the
// next two bytes a unit of their own) expanded by the launcher into an
// output of a size the first byte picks: the output always ends inside it
// with its terminator; a template without braces comes back as it is when
// it fits and is refused when it does not; and a second expansion gives
// the same (the run values made by the first are in the environment). A
// value that does not fit may end the run (abort), as the header says, and
// nothing else may.

#include <cstdint>
#include <memory>
#include <string>

#include "fuzz_support.h"
#include "runtime_env/path_template.h"
#include "shim.h"

namespace {

struct Expansion {
    const char* ending = nullptr;  // how the run ended, or nullptr
    bool expanded = false;
    std::u16string text;
};

Expansion expand(const std::u16string& text, std::size_t capacity)
{
    std::unique_ptr<wchar_t[]> output(new wchar_t[capacity]);
    for (std::size_t i = 0; i < capacity; ++i) output[i] = L'#';
    Expansion result;
    result.ending = launcher_ending([&] { result.expanded = expand_path_template(output.get(), wide(text), capacity); });
    std::size_t length = 0;
    while (length < capacity && output[length] != L'\0') ++length;
    FUZZ_CHECK(length < capacity, "the output is not terminated inside its room");
    result.text = u16(output.get());
    return result;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0) return 0;
    shim_reset();
    const std::size_t capacity = data[0] < 0x80 ? data[0] % 64 + 1 : 4096;
    std::u16string text;
    for (std::size_t i = 1; i < size; ++i) {
        char16_t unit = data[i];
        if (data[i] >= 0xF0 && i + 2 < size) {
            unit = static_cast<char16_t>(data[i + 1] | (data[i + 2] << 8));
            i += 2;
        }
        if (unit != 0) text.push_back(unit);
    }
    const Expansion first = expand(text, capacity);
    if (first.ending != nullptr) {
        FUZZ_CHECK(std::string(first.ending) == "abort", std::string("the expansion ended with ") + first.ending);
        FUZZ_CHECK(text.find(u'}') != std::u16string::npos, "a template without a placeholder ends the run");
        return 0;
    }
    if (text.find_first_of(u"{}") == std::u16string::npos) {
        FUZZ_CHECK(first.expanded == (text.size() < capacity), "plain text refused though it fits, or the reverse");
        if (first.expanded) FUZZ_CHECK(first.text == text, "plain text does not come back as it is");
    }
    const Expansion second = expand(text, capacity);
    FUZZ_CHECK(second.ending == nullptr && second.expanded == first.expanded &&
                   (!first.expanded || second.text == first.text),
               "a second expansion differs from the first");
    return 0;
}
