// An entry path of the fuzzer's UTF-16LE units, terminated or not, judged
// by the launcher's entry path rules and by a second reading of the rules
// as its header states them: both give the same answer, and the rules read
// no unit past the 1,024th (the path is allocated to its exact size).

#include <cstdint>
#include <cstring>
#include <memory>

#include "fuzz_support.h"
#include "payload/entry_path_rules.h"

namespace {

bool forbidden(char16_t unit)
{
    return unit < 0x20 || std::strchr("<>:\"/\\|?*", unit < 0x80 ? static_cast<char>(unit) : 'a') != nullptr;
}

char16_t upper(char16_t unit)
{
    return unit >= u'a' && unit <= u'z' ? static_cast<char16_t>(unit - 0x20) : unit;
}

bool device(const std::u16string& name)
{
    std::u16string stem = name.substr(0, name.find(u'.'));
    while (!stem.empty() && stem.back() == u' ') stem.pop_back();
    for (char16_t& unit : stem) unit = upper(unit);
    if (stem == u"CON" || stem == u"PRN" || stem == u"AUX" || stem == u"NUL") return true;
    if (stem.size() != 4 || (stem.compare(0, 3, u"COM") != 0 && stem.compare(0, 3, u"LPT") != 0)) return false;
    const char16_t digit = stem[3];
    return (digit >= u'1' && digit <= u'9') || digit == 0xB9 || digit == 0xB2 || digit == 0xB3;
}

bool name_acceptable(const std::u16string& name)
{
    if (name.empty() || name == u"." || name == u".." || name.back() == u'.' || name.back() == u' ') return false;
    for (std::size_t i = 0; i < name.size(); ++i) {
        const char16_t unit = name[i];
        if (forbidden(unit)) return false;
        const bool high = unit >= 0xD800 && unit <= 0xDBFF;
        const bool low = unit >= 0xDC00 && unit <= 0xDFFF;
        if (low) return false;
        if (high) {
            if (i + 1 >= name.size() || name[i + 1] < 0xDC00 || name[i + 1] > 0xDFFF) return false;
            ++i;
        }
    }
    return !device(name);
}

bool model(const std::u16string& path)
{
    if (path.empty() || path.size() > kMaxEntryPathUnits) return false;
    std::size_t start = 0;
    for (;;) {
        const std::size_t cut = path.find(u'\\', start);
        if (!name_acceptable(path.substr(start, cut - start))) return false;
        if (cut == std::u16string::npos) return true;
        start = cut + 1;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // The first byte: whether the units end with a terminator.
    if (size == 0) return 0;
    const bool terminated = (data[0] & 1) != 0;
    const std::size_t units = (size - 1) / 2;
    std::unique_ptr<wchar_t[]> path(new wchar_t[units + (terminated ? 1 : 0)]);
    std::u16string text;
    bool ended = false;
    for (std::size_t i = 0; i < units; ++i) {
        const char16_t unit = static_cast<char16_t>(data[1 + 2 * i] | (data[2 + 2 * i] << 8));
        path[i] = static_cast<wchar_t>(unit);
        ended = ended || unit == 0;
        if (!ended) text.push_back(unit);
    }
    if (terminated) path[units] = L'\0';
    // An unterminated path is only read so far when it is too long anyway.
    if (!terminated && !ended && units <= kMaxEntryPathUnits) return 0;
    const bool accepted = entry_path_acceptable(path.get());
    FUZZ_CHECK(accepted == model(text), accepted ? "the rules accept a path they should refuse"
                                                 : "the rules refuse a path they should accept");
    return 0;
}
