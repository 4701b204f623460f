#include "program_resources.h"

#include <string_view>

#include "pack_error.h"
#include "pe_bytes.h"
#include "resource_section.h"

namespace tarnwick::pack {

namespace {

constexpr std::size_t kGroupEntrySize = 14;
constexpr std::uint32_t kFixedInfoSignature = 0xFEEF04BD;
// Longer strings are cut: the launcher's version block must stay well inside
// the 64 KiB a node can span.
constexpr std::size_t kMaxStringUnits = 1024;

// One node of a version tree: its key, its value and the bytes of its
// children, each part on a 4-byte boundary from the node's start.
struct VersionNode {
    std::u16string key;
    std::string_view value;
    std::string_view children;
};

std::optional<VersionNode> read_node(std::string_view data) {
    if (data.size() < 6) return std::nullopt;
    const std::size_t length = get_le(data, 0, 2);
    const std::size_t value_length = get_le(data, 2, 2);
    const bool text = get_le(data, 4, 2) == 1;
    if (length < 6 || length > data.size()) return std::nullopt;
    data = data.substr(0, length);
    VersionNode node;
    std::size_t at = 6;
    for (;; at += 2) {
        if (at + 2 > data.size()) return std::nullopt;
        const auto unit = static_cast<char16_t>(get_le(data, at, 2));
        if (unit == 0) break;
        node.key += unit;
    }
    at = align_up(at + 2, 4);
    // A text value's length counts UTF-16 units, a binary one bytes; some
    // writers count bytes for text too, so text is cut at its terminator.
    const std::size_t value_bytes = text ? 2 * value_length : value_length;
    if (at > data.size()) return node;
    node.value = data.substr(at, std::min(value_bytes, data.size() - at));
    at = align_up(at + node.value.size(), 4);
    if (at < data.size()) node.children = data.substr(at);
    return node;
}

// The nodes one after another in a children area.
std::vector<VersionNode> read_children(std::string_view area) {
    std::vector<VersionNode> nodes;
    while (area.size() >= 6) {
        const auto node = read_node(area);
        if (!node) break;
        nodes.push_back(*node);
        const std::size_t next = align_up(get_le(area, 0, 2), 4);
        if (next >= area.size()) break;
        area = area.substr(next);
    }
    return nodes;
}

std::u16string text_of(std::string_view value) {
    std::u16string text;
    for (std::size_t at = 0; at + 2 <= value.size() && text.size() < kMaxStringUnits; at += 2) {
        const auto unit = static_cast<char16_t>(get_le(value, at, 2));
        if (unit == 0) break;
        // Control characters would spoil the one-line fields of the block.
        text += unit < 0x20 ? u' ' : unit;
    }
    return text;
}

VersionNumber version_of(std::string_view fixed, std::size_t at) {
    const auto most = static_cast<std::uint32_t>(get_le(fixed, at, 4));
    const auto least = static_cast<std::uint32_t>(get_le(fixed, at + 4, 4));
    return {static_cast<std::uint16_t>(most >> 16), static_cast<std::uint16_t>(most & 0xFFFF),
            static_cast<std::uint16_t>(least >> 16), static_cast<std::uint16_t>(least & 0xFFFF)};
}

}  // namespace

std::optional<std::vector<IconImage>> program_icon(const PeFile& program) {
    const auto group = program.resource(kResourceIconGroup);
    if (!group || group->size() < 6 || get_le(*group, 2, 2) != 1) return std::nullopt;
    const std::size_t count = get_le(*group, 4, 2);
    if (count == 0 || group->size() < 6 + count * kGroupEntrySize) return std::nullopt;
    // The images become a .ico file of the same entries, which the icon
    // reader measures and checks as it does the user's.
    std::string file;
    append_le(file, 0, 2);
    append_le(file, 1, 2);
    append_le(file, count, 2);
    std::string images;
    const std::size_t first_image = 6 + 16 * count;
    for (std::size_t i = 0; i < count; ++i) {
        const std::string_view entry = group->substr(6 + i * kGroupEntrySize, kGroupEntrySize);
        const auto image = program.resource(kResourceIcon, static_cast<std::uint16_t>(get_le(entry, 12, 2)));
        if (!image || image->empty()) return std::nullopt;
        file += entry.substr(0, 8);
        append_le(file, image->size(), 4);
        append_le(file, first_image + images.size(), 4);
        images += *image;
    }
    try {
        return read_icon(file + images, {});
    } catch (const PackError&) {
        return std::nullopt;
    }
}

bool take_program_version(const PeFile& program, VersionBlock& block) {
    const auto data = program.resource(kResourceVersion);
    const auto root = data ? read_node(*data) : std::nullopt;
    if (!root || root->key != u"VS_VERSION_INFO" || root->value.size() < 52 ||
        get_le(root->value, 0, 4) != kFixedInfoSignature) {
        return false;
    }
    block.file_version = version_of(root->value, 8);
    block.product_version = version_of(root->value, 16);
    block.company.clear();
    block.description.clear();
    block.copyright.clear();
    block.product.clear();
    block.file_version_text.clear();
    block.product_version_text.clear();
    for (const VersionNode& info : read_children(root->children)) {
        if (info.key != u"StringFileInfo") continue;
        const std::vector<VersionNode> tables = read_children(info.children);
        if (tables.empty()) break;
        for (const VersionNode& string : read_children(tables.front().children)) {
            const std::u16string text = text_of(string.value);
            if (string.key == u"CompanyName") block.company = text;
            if (string.key == u"FileDescription") block.description = text;
            if (string.key == u"LegalCopyright") block.copyright = text;
            if (string.key == u"ProductName") block.product = text;
            if (string.key == u"FileVersion") block.file_version_text = text;
            if (string.key == u"ProductVersion") block.product_version_text = text;
        }
        break;
    }
    return true;
}

}  // namespace tarnwick::pack
