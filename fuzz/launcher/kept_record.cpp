// A kept folder's completion record of the fuzzer's bytes, parsed by the
// launcher and by a second reading of its layout (kept_record.h): the
// launcher accepts exactly the records that name the folder (and reads the
// program's identity and version as they stand) (no 0 unit
// inside the name), list only acceptable entry paths (no 0 unit inside),
// none twice without regard to case, with nothing after the last; and then
// lists exactly the record's files, in order, each found again by its path.

#include <algorithm>
#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include "fuzz_support.h"
#include "payload/entry_path_rules.h"
#include "run_directory/kept_record.h"
#include "shim.h"

namespace {

const char16_t* const kFolders[] = {u"NAME_0123456789abcdef", u"name_0123456789ABCDEF", u"x", u"\u00e9t\u00e9"};

struct Listed {
    std::u16string path;
    uint64_t size, time, hash;
    bool operator<(const Listed& other) const
    {
        return std::tie(path, size, time, hash) < std::tie(other.path, other.size, other.time, other.hash);
    }
    bool operator==(const Listed& other) const
    {
        return std::tie(path, size, time, hash) == std::tie(other.path, other.size, other.time, other.hash);
    }
};

uint64_t le(const std::uint8_t* p, int bytes)
{
    uint64_t value = 0;
    for (int i = bytes - 1; i >= 0; --i) value = (value << 8) | p[i];
    return value;
}

std::u16string units_at(const std::uint8_t* p, uint64_t units)
{
    std::u16string out;
    for (uint64_t i = 0; i < units; ++i) out.push_back(static_cast<char16_t>(p[2 * i] | (p[2 * i + 1] << 8)));
    return out;
}

bool same_ignoring_case(const std::u16string& a, const std::u16string& b)
{
    return CompareStringOrdinal(wide(a), -1, wide(b), -1, TRUE) == CSTR_EQUAL;
}

// The record read again from its layout; false where it must be refused.
bool model(const std::uint8_t* bytes, std::size_t size, const std::u16string& folder, std::vector<Listed>& files)
{
    if (size < 36 || std::string(reinterpret_cast<const char*>(bytes), 8) != std::string("TWKEPT3\0", 8)) return false;
    const uint64_t count = le(bytes + 8, 4);
    const uint64_t name_units = le(bytes + 32, 4);
    if (name_units == 0 || name_units > 255 || 36 + 2 * name_units > size) return false;
    const std::u16string name = units_at(bytes + 36, name_units);
    if (name.find(u'\0') != std::u16string::npos || !same_ignoring_case(name, folder)) return false;
    std::size_t at = 36 + 2 * name_units;
    for (uint64_t i = 0; i < count; ++i) {
        if (size - at < 28) return false;
        const uint64_t units = le(bytes + at + 24, 4);
        if (units == 0 || units > kMaxEntryPathUnits || (size - at - 28) / 2 < units) return false;
        Listed file{units_at(bytes + at + 28, units), le(bytes + at, 8), le(bytes + at + 8, 8), le(bytes + at + 16, 8)};
        if (file.path.find(u'\0') != std::u16string::npos || !entry_path_acceptable(wide(file.path))) return false;
        for (const Listed& before : files) {
            if (same_ignoring_case(before.path, file.path)) return false;
        }
        files.push_back(file);
        at += 28 + 2 * units;
    }
    return at == size;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0) return 0;
    const std::u16string folder = kFolders[data[0] % (sizeof kFolders / sizeof kFolders[0])];
    const tarnwick::fuzz::ExactBytes record(std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1));
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(record.view().data());

    KeptList list{};
    const bool accepted = parse_kept_record(bytes, record.view().size(), wide(folder), list);
    std::vector<Listed> expected;
    const bool should = model(bytes, record.view().size(), folder, expected);
    FUZZ_CHECK(accepted == should, accepted ? "the launcher accepts a record it should refuse"
                                            : "the launcher refuses a record it should accept");
    if (accepted) {
        std::vector<Listed> listed;
        for (uint32_t i = 0; i < list.count; ++i) {
            const KeptFile& file = list.files[i];
            listed.push_back(Listed{u16(kept_file_path(list, i)), file.size, file.write_time, file.hash});
            FUZZ_CHECK(find_kept_file(list, kept_file_path(list, i)) == i, "a listed file is not found by its path");
            FUZZ_CHECK(i == 0 || compare_kept_paths(kept_file_path(list, i - 1), kept_file_path(list, i)) < 0,
                       "the list is not in order");
        }
        std::sort(listed.begin(), listed.end());
        std::sort(expected.begin(), expected.end());
        FUZZ_CHECK(listed == expected, "the list holds other files than the record");
        FUZZ_CHECK(list.with_content == ((le(bytes + 12, 4) & 2) != 0), "the content flag is read wrong");
        FUZZ_CHECK(list.program == le(bytes + 16, 8) && list.version == le(bytes + 24, 8),
                   "the program's identity or version is read wrong");
    }
    free_kept_list(list);
    return 0;
}
