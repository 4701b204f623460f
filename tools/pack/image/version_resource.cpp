/*
 * Builds a version resource from the inside out. Children are serialised first and passed as
 * finished byte strings to node, which places them after its own key and value; the root then
 * holds the fixed numeric block, the string table and the translation. Because children start at
 * multiples of four within their parent, padding computed inside each one still holds in the
 * finished tree.
 */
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

std::string text_value(const std::u16string& key, const std::string& utf8_text) {
    // Text that cannot be converted becomes an empty string, leaving just the terminator. app.exe
    // gives 16 bytes but a value length of 8.
    const std::u16string text = utf8_to_utf16(utf8_text).value_or(u"");
    return node(key, ValueType::text, utf16_bytes(text), text.size() + 1, {});
}

std::string fixed_file_info(const VersionNumber& version) {
    const std::uint32_t most = (std::uint32_t{version[0]} << 16) | version[1];
    const std::uint32_t least = (std::uint32_t{version[2]} << 16) | version[3];
    std::string info;
    for (std::uint32_t field : {0xFEEF04BDu, 0x00010000u, most, least, most, least, 0x3Fu, 0u, 0x40004u /* NT, Win32 */,
                                1u /* application */, 0u, 0u, 0u}) {
        append_le(info, field, 4);
    }
    return info;
}

}  // namespace

std::string version_resource(const std::string& name, const VersionNumber& version) {
    const std::string text = format_version_number(version);
    const std::string exe_name = name + ".exe";
    // The key spells the language and code page in hexadecimal, 0409 and 04B0 (1200), and must
    // match the translation pair below.
    const std::string strings = node(u"040904B0", ValueType::text, {}, 0,
                                     {text_value(u"FileDescription", exe_name), text_value(u"FileVersion", text),
                                      text_value(u"InternalName", name), text_value(u"OriginalFilename", exe_name),
                                      text_value(u"ProductName", name), text_value(u"ProductVersion", text)});
    std::string translation;
    append_le(translation, 0x0409, 2);  // US English
    append_le(translation, 1200, 2);    // UTF-16
    const std::string var = node(u"Translation", ValueType::binary, translation, translation.size(), {});
    const std::string fixed = fixed_file_info(version);
    return node(u"VS_VERSION_INFO", ValueType::binary, fixed, fixed.size(),
                {node(u"StringFileInfo", ValueType::text, {}, 0, {strings}),
                 node(u"VarFileInfo", ValueType::text, {}, 0, {var})});
}

}  // namespace tarnwick::pack
