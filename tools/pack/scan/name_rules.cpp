#include "name_rules.h"

#include <array>

#include "utf16.h"

namespace tarnwick::pack {

namespace {

bool is_forbidden_character(char16_t unit) {
    if (unit < 0x20) return true;
    constexpr std::u16string_view forbidden = u"<>:\"/\\|?*";
    return forbidden.find(unit) != std::u16string_view::npos;
}

// Device names are reserved whatever follows the first dot ("nul.txt",
// "Com1.tar.gz"), and Windows ignores blanks before that dot.
bool is_reserved_device_name(std::u16string_view name) {
    // Without a dot, find() gives npos and substr() takes the whole name. "nul .txt" is cut to
    // "nul ", trimmed to "nul" and folded to NUL.
    std::u16string stem(name.substr(0, name.find(u'.')));
    while (!stem.empty() && stem.back() == u' ') stem.pop_back();
    stem = fold_case(stem);
    static constexpr std::array<std::u16string_view, 4> plain = {u"CON", u"PRN", u"AUX", u"NUL"};
    for (auto reserved : plain) {
        if (stem == reserved) return true;
    }
    // Exactly one digit from 1 to 9 may follow, so "com1" is reserved while "com0" and "com10" are
    // ordinary names.
    if (stem.size() == 4 && (stem.compare(0, 3, u"COM") == 0 || stem.compare(0, 3, u"LPT") == 0)) {
        const char16_t digit = stem[3];
        // Superscript one, two and three count as digits here too.
        return (digit >= u'1' && digit <= u'9') || digit == 0xB9 || digit == 0xB2 || digit == 0xB3;
    }
    return false;
}

}  // namespace

std::optional<std::string> name_problem(std::u16string_view name) {
    if (name.empty()) return "empty path component";
    if (name == u"." || name == u"..") return "'.' or '..' path component";
    for (char16_t unit : name) {
        if (is_forbidden_character(unit)) {
            return "name has a character Windows does not allow (control, <>:\"/\\|?*)";
        }
    }
    if (name.back() == u'.' || name.back() == u' ') return "name ends with a dot or blank";
    if (is_reserved_device_name(name)) return "name is a reserved Windows device name";
    if (has_unpaired_surrogate(name)) return "name is not valid UTF-16";
    return std::nullopt;
}

std::optional<std::string> entry_path_problem(std::u16string_view path) {
    if (path.empty()) return "empty path";
    if (path.size() > kMaxEntryPathUnits) return "path longer than 1023 UTF-16 units";
    // name_problem() would refuse these forms too, but with a message about a component or
    // character instead of the real cause.
    if (path.front() == u'\\' || path.front() == u'/') return "absolute path";
    if (path.size() >= 2 && path[1] == u':') return "path has a drive designator";
    size_t start = 0;
    // A doubled or trailing "\" yields an empty component, which name_problem() refuses. For "a\"
    // the second round starts at 2, the path's size, where substr() still gives an empty view.
    for (;;) {
        const size_t end = path.find(u'\\', start);
        const auto component = path.substr(start, end == std::u16string_view::npos ? end : end - start);
        if (auto problem = name_problem(component)) return problem;
        if (end == std::u16string_view::npos) return std::nullopt;
        start = end + 1;
    }
}

std::optional<std::string> entry_name_length_problem(std::u16string_view path) {
    for (size_t start = 0;;) {
        const size_t end = path.find(u'\\', start);
        const size_t length = (end == std::u16string_view::npos ? path.size() : end) - start;
        if (length > kMaxNameUnits) return "a name longer than 255 UTF-16 units, which Windows cannot hold";
        if (end == std::u16string_view::npos) return std::nullopt;
        start = end + 1;
    }
}

}  // namespace tarnwick::pack
