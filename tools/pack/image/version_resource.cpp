#include "version_resource.h"

#include <utility>
#include <vector>

#include "pe_bytes.h"
#include "utf16.h"

namespace tarnwick::pack {

namespace {

enum class ValueType { binary = 0, text = 1 };

std::string utf16_bytes(std::u16string_view text) {
    std::string bytes;
    for (char16_t unit : text) append_le(bytes, unit, 2);
    append_le(bytes, 0, 2);
    return bytes;
}

// One node of the version tree: length, value length, type, key, value and
// children, each part starting on a 4-byte boundary. A text value's length
// counts UTF-16 units with the terminator; a binary one counts bytes.
std::string node(const std::u16string& key, ValueType type, const std::string& value, std::size_t value_length,
                 const std::vector<std::string>& children) {
    // The six header bytes are reserved now and filled at the end, when the total length is known.
    // For the key Translation, 6 + 24 bytes make 30, padded to 32, and the 4-byte value brings the
    // node to 36.
    std::string out(6, '\0');
    out += utf16_bytes(key);
    pad_to(out, 4);
    out += value;
    for (const std::string& child : children) {
        pad_to(out, 4);
        out += child;
    }
    put_le(out, 0, out.size(), 2);
    put_le(out, 2, value_length, 2);
    put_le(out, 4, static_cast<int>(type), 2);
    return out;
}

std::string text_value(const std::u16string& key, const std::u16string& text) {
    return node(key, ValueType::text, utf16_bytes(text), text.size() + 1, {});
}

std::uint32_t most_significant(const VersionNumber& version) { return (std::uint32_t{version[0]} << 16) | version[1]; }
std::uint32_t least_significant(const VersionNumber& version) { return (std::uint32_t{version[2]} << 16) | version[3]; }

std::string fixed_file_info(const VersionNumber& file, const VersionNumber& product) {
    std::string info;
    for (std::uint32_t field : {0xFEEF04BDu, 0x00010000u, most_significant(file), least_significant(file),
                                most_significant(product), least_significant(product), 0x3Fu, 0u,
                                0x40004u /* NT, Win32 */, 1u /* application */, 0u, 0u, 0u}) {
        append_le(info, field, 4);
    }
    return info;
}

}  // namespace

std::string version_resource(const VersionBlock& block) {
    auto or_default = [](const std::u16string& text, const std::string& fallback) {
        return text.empty() ? utf8_to_utf16(fallback).value_or(u"") : text;
    };
    const std::string exe_name = block.name + ".exe";
    const std::u16string name = or_default({}, block.name);
    // In the order of their keys; company and copyright only when there is one.
    std::vector<std::string> values;
    if (!block.company.empty()) values.push_back(text_value(u"CompanyName", block.company));
    values.push_back(text_value(u"FileDescription", or_default(block.description, exe_name)));
    values.push_back(text_value(u"FileVersion",
                                or_default(block.file_version_text, format_version_number(block.file_version))));
    values.push_back(text_value(u"InternalName", name));
    if (!block.copyright.empty()) values.push_back(text_value(u"LegalCopyright", block.copyright));
    values.push_back(text_value(u"OriginalFilename", or_default({}, exe_name)));
    values.push_back(text_value(u"ProductName", or_default(block.product, block.name)));
    values.push_back(text_value(u"ProductVersion", or_default(block.product_version_text,
                                                              format_version_number(block.product_version))));
    const std::string strings = node(u"040904B0", ValueType::text, {}, 0, values);
    std::string translation;
    append_le(translation, 0x0409, 2);  // US English
    append_le(translation, 1200, 2);    // UTF-16
    const std::string var = node(u"Translation", ValueType::binary, translation, translation.size(), {});
    const std::string fixed = fixed_file_info(block.file_version, block.product_version);
    return node(u"VS_VERSION_INFO", ValueType::binary, fixed, fixed.size(),
                {node(u"StringFileInfo", ValueType::text, {}, 0, {strings}),
                 node(u"VarFileInfo", ValueType::text, {}, 0, {var})});
}

}  // namespace tarnwick::pack
