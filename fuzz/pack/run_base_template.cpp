// The run-base template ('exe --run-base'), any text. What is accepted must
// hold under a reading of the rules written here apart from the packer:
// placeholders only in braces and only known ones, none that changes from
// run to run, a whole-path placeholder only at the start, an absolute
// start, no control character, at most 1023 UTF-16 units; the record gets
// the text as UTF-16, or nothing for the default "{TEMP}". A refusal is a
// usage error, never another kind.

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "pack_error.h"
#include "run_base_template.h"
#include "utf16.h"

using namespace tarnwick::pack;
using tarnwick::fuzz::accepts;

namespace {

std::string upper(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::toupper(c); });
    return text;
}

// The placeholders' names between braces, in order; false where a brace
// does not pair.
bool placeholders_of(const std::string& text, std::vector<std::string>& names, std::vector<std::size_t>& starts) {
    std::size_t at = 0;
    while ((at = text.find_first_of("{}", at)) != std::string::npos) {
        if (text[at] == '}') return false;
        const std::size_t close = text.find('}', at);
        if (close == std::string::npos || text.find('{', at + 1) < close) return false;
        names.push_back(upper(text.substr(at + 1, close - at - 1)));
        starts.push_back(at);
        at = close + 1;
    }
    return true;
}

bool follows_the_rules(const std::string& text) {
    static const std::set<std::string> paths = {"TEMP", "HOME", "CACHE_DIR", "PROGRAM_DIR", "PROGRAM_BASE"};
    static const std::set<std::string> texts = {"VERSION", "FILE_VERSION", "PRODUCT_VERSION"};
    if (text.empty()) return false;
    for (unsigned char c : text) {
        if (c < 0x20 || c == 0x7F) return false;
    }
    std::vector<std::string> names;
    std::vector<std::size_t> starts;
    if (!placeholders_of(text, names, starts)) return false;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (texts.count(names[i])) continue;
        if (!paths.count(names[i]) || starts[i] != 0) return false;
    }
    const bool path_first = !starts.empty() && starts[0] == 0 && paths.count(names[0]);
    const bool drive = text.size() >= 3 && std::isalpha(static_cast<unsigned char>(text[0])) && text[1] == ':' &&
                       text[2] == '\\';
    const bool share = text.compare(0, 2, "\\\\") == 0;
    return path_first || (!(!starts.empty() && starts[0] == 0) && (drive || share));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::u16string record;
    const bool accepted = accepts<UsageError>([&] { record = checked_run_base(text); });

    const std::optional<std::u16string> wide = utf8_to_utf16(text);
    const bool valid = wide && wide->size() <= 1023 && follows_the_rules(text);
    FUZZ_CHECK(accepted == valid, accepted ? "a template accepted against the rules: " + text
                                           : "a template refused that the rules allow: " + text);
    if (!accepted) return 0;
    FUZZ_CHECK(record == (upper(text) == "{TEMP}" ? std::u16string() : *wide), "the record holds another text");
    return 0;
}
