/*
 * Lays out a PE resource section as one byte string in two passes. The first groups the sorted
 * resources by type and id and works out where each directory will start; the second appends the
 * directories, data entries and data in that same order. No offset is patched afterwards, so both
 * passes must visit the maps alike and agree on every size and padding.
 */
#include "resource_section.h"

#include <algorithm>
#include <map>
#include <tuple>

#include "pe_bytes.h"

namespace tarnwick::pack {

namespace {

constexpr std::size_t kDirectoryHeaderSize = 16;
constexpr std::size_t kDirectoryEntrySize = 8;
constexpr std::size_t kDataEntrySize = 16;
// Set in an entry's offset when it leads to another directory; clear when it leads to a data
// entry.
constexpr std::uint32_t kSubdirectory = 0x80000000;

// A directory with ids only: its header, then (id, offset) entries.
void append_directory(std::string& out, const std::vector<std::pair<std::uint16_t, std::uint32_t>>& entries) {
    append_le(out, 0, 4);  // characteristics
    append_le(out, 0, 4);  // time stamp: none, for reproducible output
    append_le(out, 0, 4);  // version
    append_le(out, 0, 2);  // named entries
    append_le(out, entries.size(), 2);
    for (const auto& [id, offset] : entries) {
        append_le(out, id, 4);
        append_le(out, offset, 4);
    }
}

std::size_t directory_size(std::size_t entries) { return kDirectoryHeaderSize + entries * kDirectoryEntrySize; }

}  // namespace

std::string resource_section(std::vector<Resource> resources, std::uint32_t section_rva) {
    std::sort(resources.begin(), resources.end(), [](const Resource& a, const Resource& b) {
        return std::tie(a.type, a.id, a.language) < std::tie(b.type, b.id, b.language);
    });
    // type -> id -> indices into resources (one per language)
    std::map<std::uint16_t, std::map<std::uint16_t, std::vector<std::size_t>>> tree;
    // The indices hold because the vector is already sorted and is not reordered afterwards; an
    // index is also the position of the resource's data entry.
    for (std::size_t i = 0; i < resources.size(); ++i) tree[resources[i].type][resources[i].id].push_back(i);

    // Offsets first: root, the type directories, the id directories, the
    // data entries, the data.
    std::size_t at = directory_size(tree.size());
    std::map<std::uint16_t, std::uint32_t> type_offset;
    for (const auto& [type, ids] : tree) {
        type_offset[type] = static_cast<std::uint32_t>(at);
        at += directory_size(ids.size());
    }
    std::map<std::pair<std::uint16_t, std::uint16_t>, std::uint32_t> id_offset;
    for (const auto& [type, ids] : tree) {
        for (const auto& [id, languages] : ids) {
            id_offset[{type, id}] = static_cast<std::uint32_t>(at);
            at += directory_size(languages.size());
        }
    }
    // A single resource gives three directories of 24 bytes (16 + 8), so the data entries start at
    // 72 and the data at 88.
    const std::size_t data_entries = at;
    std::size_t data_at = align_up(data_entries + resources.size() * kDataEntrySize, 8);

    std::string out;
    std::vector<std::pair<std::uint16_t, std::uint32_t>> entries;
    for (const auto& [type, ids] : tree) entries.emplace_back(type, kSubdirectory | type_offset[type]);
    append_directory(out, entries);
    for (const auto& [type, ids] : tree) {
        entries.clear();
        for (const auto& [id, languages] : ids) entries.emplace_back(id, kSubdirectory | id_offset[{type, id}]);
        append_directory(out, entries);
    }
    for (const auto& [type, ids] : tree) {
        for (const auto& [id, languages] : ids) {
            entries.clear();
            for (std::size_t index : languages) {
                entries.emplace_back(resources[index].language,
                                     static_cast<std::uint32_t>(data_entries + index * kDataEntrySize));
            }
            append_directory(out, entries);
        }
    }
    for (const Resource& resource : resources) {
        // The data entry holds an RVA, unlike the directory offsets, which count from the start of
        // the section; hence section_rva is added here alone.
        append_le(out, section_rva + data_at, 4);
        append_le(out, resource.data.size(), 4);
        append_le(out, 0, 4);  // code page
        append_le(out, 0, 4);
        // Must step as pad_to does below: 5 bytes at 88 end at 93, and the next data starts at 96.
        data_at = align_up(data_at + resource.data.size(), 8);
    }
    for (const Resource& resource : resources) {
        pad_to(out, 8);
        out += resource.data;
    }
    return out;
}

}  // namespace tarnwick::pack
