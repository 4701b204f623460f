/*
 * Validates a run folder template in one left-to-right scan and converts it to UTF-16. The scan
 * works on the UTF-8 bytes, looks up each placeholder in a fixed table whose kind decides where it
 * may stand, and remembers the one at offset 0. That one, or the literal text when there is none,
 * then decides whether the path is absolute. A refusal is thrown as a UsageError that quotes the
 * whole template.
 */
#include "run_base_template.h"

#include <algorithm>
#include <cctype>
#include <string_view>

#include "pack_error.h"
#include "utf16.h"

namespace tarnwick::pack {

namespace {

constexpr std::size_t kRunBaseCapacity = 1024;  // UTF-16 units with the terminator, as the stub reserves them
constexpr std::string_view kDefault = "{TEMP}";

enum class Kind {
    starts_path,  // an absolute path: only at the start
    whole_path,   // the executable's own path, a file: nowhere
    text,         // the same text at every start: anywhere
    per_run,      // new at every start: nowhere
};

// The launcher's placeholders.
struct Placeholder {
    std::string_view name;
    Kind kind;
};

constexpr Placeholder kPlaceholders[] = {
    {"TEMP", Kind::starts_path},        {"HOME", Kind::starts_path},    {"CACHE_DIR", Kind::starts_path},
    {"PROGRAM_DIR", Kind::starts_path}, {"PROGRAM_BASE", Kind::starts_path}, {"PROGRAM", Kind::whole_path},
    {"VERSION", Kind::text},            {"FILE_VERSION", Kind::text},   {"PRODUCT_VERSION", Kind::text},
    {"PID", Kind::per_run},             {"RANDOM", Kind::per_run},      {"TIME_US", Kind::per_run},
    {"TIME", Kind::per_run},
};

std::string upper(std::string_view text) {
    std::string result(text);
    std::transform(result.begin(), result.end(), result.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return result;
}

// Placeholder names are matched without regard to letter case, as the launcher does.
const Placeholder* find_placeholder(std::string_view name) {
    const std::string wanted = upper(name);
    for (const Placeholder& row : kPlaceholders) {
        if (row.name == wanted) return &row;
    }
    return nullptr;
}

[[noreturn]] void refuse(const std::string& text, const std::string& reason) {
    throw UsageError("--run-base '" + text + "': " + reason);
}

// first is the placeholder at offset 0, or null when the template opens with literal text.
// {VERSION}\runs fails here because its kind is text, and so does C:runs, which has no backslash
// after the colon.
bool starts_absolute(const std::string& text, const Placeholder* first) {
    if (first != nullptr) return first->kind == Kind::starts_path;
    const bool drive = text.size() >= 3 && std::isalpha(static_cast<unsigned char>(text[0])) && text[1] == ':' &&
                       text[2] == '\\';
    return drive || text.rfind("\\\\", 0) == 0;
}

}  // namespace

std::u16string checked_run_base(const std::string& text) {
    const std::optional<std::u16string> wide = utf8_to_utf16(text);
    if (!wide) refuse(text, "not valid UTF-8");
    if (text.empty()) refuse(text, "empty");
    // The terminator needs one unit, so 1023 units pass and 1024 do not. The size is taken after
    // conversion because the limit is in UTF-16 units, not in bytes.
    if (wide->size() >= kRunBaseCapacity) {
        refuse(text, "longer than " + std::to_string(kRunBaseCapacity - 1) + " UTF-16 units");
    }
    const Placeholder* first = nullptr;
    std::size_t at = 0;
    while (at < text.size()) {
        // Unsigned, so that the bytes of a multi-byte UTF-8 character, all 0x80 or above, are not
        // taken for control characters; none of them can equal a brace either.
        const unsigned char c = static_cast<unsigned char>(text[at]);
        if (c < 0x20 || c == 0x7F) refuse(text, "control characters cannot stand in a path");
        if (c == '}') refuse(text, "'}' outside a placeholder");
        if (c != '{') {
            ++at;
            continue;
        }
        // Searching for either brace catches a nested one: in {TE{MP} the second '{' is found
        // first and refused.
        const std::size_t close = text.find_first_of("{}", at + 1);
        if (close == std::string::npos || text[close] != '}') refuse(text, "a '{' that no '}' closes");
        const std::string_view name(text.data() + at + 1, close - at - 1);
        const Placeholder* row = find_placeholder(name);
        if (row == nullptr) {
            refuse(text, "unknown placeholder {" + std::string(name) +
                             "}; known: {TEMP}, {HOME}, {CACHE_DIR}, {PROGRAM_DIR}, {PROGRAM_BASE}, "
                             "{VERSION}, {FILE_VERSION}, {PRODUCT_VERSION}");
        }
        if (row->kind == Kind::per_run) {
            refuse(text, "{" + std::string(name) +
                             "} changes from run to run; the folder must be the same at every start, so that "
                             "later starts find the runs that an ended one left");
        }
        // {PROGRAM} at the start gets past this step, but starts_absolute then refuses it, as its
        // kind is not starts_path.
        if (at == 0) {
            first = row;
        } else if (row->kind != Kind::text) {
            refuse(text, "{" + std::string(name) + "} holds a whole path: it can only begin the template");
        }
        at = close + 1;
    }
    if (!starts_absolute(text, first)) {
        refuse(text, "must be an absolute path: start with a drive's root (C:\\), a share (\\\\server\\share), "
                     "{TEMP}, {HOME}, {CACHE_DIR}, {PROGRAM_DIR} or {PROGRAM_BASE}");
    }
    // Only the bare placeholder, in whatever letter case, counts as the default; {temp}\runs is
    // returned in full.
    if (upper(text) == kDefault) return {};
    return *wide;
}

}  // namespace tarnwick::pack
