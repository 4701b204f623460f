// The hand-off values that a child takes from its parent's environment, of
// the fuzzer's bytes: each is read back as it was set (nothing for an
// empty one); a number (the parent's process, the start signal's handle)
// is taken only when it is a whole decimal number within its limit, and
// then with its value; and the run values expand into a template as they
// were handed on, the same on every expansion. A process ID that is not
// all digits ends the run (abort), nothing else does.
//
// The input: a byte of flags (which variables are set), then each value's
// units up to a 0 byte (one byte a unit; from 0xF0 on the next two bytes).

#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "runtime_env/handoff_env.h"
#include "runtime_env/path_template.h"
#include "shim.h"

namespace {

const char* const kVariables[] = {kParentVariable, kTimeUsVariable, kRandomVariable, kStartVariable,
                                  kStartedVariable};

std::u16string widened(const char* name)
{
    return std::u16string(name, name + std::char_traits<char>::length(name));
}

bool whole_number(const std::u16string& value, unsigned long long limit, unsigned long long& number)
{
    if (value.empty()) return false;
    unsigned __int128 total = 0;
    bool over = false;
    for (char16_t unit : value) {
        if (unit < u'0' || unit > u'9') return false;
        total = over ? total : total * 10 + (unit - u'0');
        over = over || total > limit;
    }
    number = static_cast<unsigned long long>(total);
    return !over;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    tarnwick::fuzz::FuzzInput input(data, size);
    shim_reset();
    const std::uint8_t set = input.byte();
    std::u16string values[5];
    for (int v = 0; v < 5; ++v) {
        for (std::uint8_t byte; (byte = input.byte()) != 0;) {
            char16_t unit = byte;
            if (byte >= 0xF0) unit = input.u16();
            if (unit != 0) values[v].push_back(unit);
        }
        if ((set >> v) & 1) shim_set_environment(widened(kVariables[v]), values[v]);
        else values[v].clear();
    }

    for (int v = 0; v < 5; ++v) {
        wchar_t* read = env_get(kVariables[v]);
        FUZZ_CHECK((read == nullptr) == values[v].empty(), "a value is there though empty, or missing though set");
        if (read != nullptr) FUZZ_CHECK(u16(read) == values[v], "a value reads back other than it was set");
        free(read);
    }
    for (int v : {0, 4}) {
        const unsigned long long limit = v == 0 ? 0xFFFFFFFFull : ~0ull;
        unsigned long long parsed = 0;
        unsigned long long expected = 0;
        const bool taken = parse_handoff_number(values[v].empty() ? nullptr : wide(values[v]), limit, parsed);
        const bool whole = whole_number(values[v], limit, expected);
        FUZZ_CHECK(taken == whole, taken ? "a number taken that is not a whole one within its limit"
                                         : "a whole number within its limit refused");
        if (taken) FUZZ_CHECK(parsed == expected, "a number taken with another value");
    }

    const std::u16string pattern = u"{PID}|{TIME_US}|{RANDOM}|{TIME}";
    std::u16string first;
    for (int round = 0; round < 2; ++round) {
        wchar_t output[4096];
        bool expanded = false;
        const char* ending = launcher_ending([&] { expanded = expand_path_template(output, wide(pattern), 4096); });
        bool pid_digits = true;
        for (char16_t unit : values[0]) pid_digits = pid_digits && unit >= u'0' && unit <= u'9';
        if (ending != nullptr) {
            FUZZ_CHECK(std::string(ending) == "abort" && (!pid_digits || values[0].size() + values[1].size() +
                                                                             values[2].size() + values[3].size() > 4000),
                       std::string("the expansion ended with ") + ending);
            return 0;
        }
        FUZZ_CHECK(expanded, "the run values do not expand");
        const std::u16string text = u16(output);
        if (round == 0) {
            first = text;
            std::u16string handed = values[0].empty() ? u"4242" : values[0];
            FUZZ_CHECK(text.compare(0, handed.size() + 1, handed + u"|") == 0, "the process ID is not the one handed on");
            for (int v = 1; v < 4; ++v) {
                if (!values[v].empty())
                    FUZZ_CHECK(text.find(values[v]) != std::u16string::npos, "a run value handed on is not used");
            }
        } else {
            FUZZ_CHECK(text == first, "a second expansion of the run values differs");
        }
    }
    return 0;
}
