/*
 * Produces the text of the two sources that are compiled into the executable. The quoting helpers
 * come first in the path: every path and name passes through one of them, because the assembler
 * and the resource compiler escape quotes differently. The results are returned as strings, and
 * nothing is written to disk here.
 */
#include "exe_sources.h"

#include <sstream>

namespace tarnwick::pack {

namespace {

std::string comma_separated(const VersionNumber& version) {
    return std::to_string(version[0]) + "," + std::to_string(version[1]) + "," + std::to_string(version[2]) + "," +
           std::to_string(version[3]);
}

}  // namespace

std::string assembler_string(std::string_view text) {
    std::string quoted = "\"";
    for (char c : text) {
        // For example, a"b\c becomes "a\"b\\c".
        if (c == '\\' || c == '"') quoted.push_back('\\');
        quoted.push_back(c);
    }
    return quoted + "\"";
}

std::string resource_string(std::string_view text) {
    std::string quoted = "\"";
    for (char c : text) {
        if (c == '"') {
            // The resource compiler takes a doubled quote as one quote, so a"b\c becomes
            // "a""b\\c".
            quoted += "\"\"";
        } else if (c == '\\') {
            quoted += "\\\\";
        } else {
            quoted.push_back(c);
        }
    }
    return quoted + "\"";
}

// blob_size goes into the text as given and is not compared with the file, so the caller must pass
// the exact length of what .incbin will read.
std::string payload_assembly(std::string_view blob_path, std::uint64_t blob_size, std::u16string_view version_text) {
    std::ostringstream out;
    out << "    .section .rdata,\"dr\"\n"
        << "    .balign 16\n"
        << "    .globl tarnwick_payload\n"
        << "tarnwick_payload:\n"
        << "    .incbin " << assembler_string(blob_path) << "\n"
        << "    .balign 8\n"
        << "    .globl tarnwick_payload_size\n"
        << "tarnwick_payload_size:\n"
        << "    .quad " << blob_size << "\n"
        << "    .balign 2\n"
        << "    .globl tarnwick_version_text\n"
        << "tarnwick_version_text:\n"
        << "    .short ";
    // Each unit brings its own comma and the closing 0 ends the list: "1.2" gives 49, 46, 50, 0.
    // An empty text still leaves a valid list with just the 0. The cast makes the stream print a
    // number.
    for (char16_t unit : version_text) out << static_cast<unsigned>(unit) << ", ";
    out << "0\n"
        // Exported, so that an application module can ask the launcher that
        // started it for its version: the same text as its version block.
        << "    .section .drectve\n"
        << "    .ascii \" -export:tarnwick_version_text,data\"\n";
    return out.str();
}

std::string resource_script(const ResourceSettings& settings) {
    const std::string version = resource_string(format_version_number(settings.version));
    const std::string name = resource_string(settings.name);
    const std::string exe_name = resource_string(settings.name + ".exe");
    std::ostringstream out;
    // The block name and the Translation value must agree, as Windows uses the one to find the
    // other: 0409 is 0x409, and 04B0 in hexadecimal is 1200. The two numeric versions take commas,
    // while the string values carry the formatted text.
    out << "1 ICON " << resource_string(settings.icon_path) << "\n"
        << "1 24 " << resource_string(settings.manifest_path) << "\n"
        << "\n"
        << "1 VERSIONINFO\n"
        << "FILEVERSION " << comma_separated(settings.version) << "\n"
        << "PRODUCTVERSION " << comma_separated(settings.version) << "\n"
        << "FILEFLAGSMASK 0x3f\n"
        << "FILEFLAGS 0x0\n"
        << "FILEOS 0x40004\n"
        << "FILETYPE 0x1\n"
        << "FILESUBTYPE 0x0\n"
        << "BEGIN\n"
        << "    BLOCK \"StringFileInfo\"\n"
        << "    BEGIN\n"
        << "        BLOCK \"040904B0\"\n"
        << "        BEGIN\n"
        << "            VALUE \"FileDescription\", " << exe_name << "\n"
        << "            VALUE \"FileVersion\", " << version << "\n"
        << "            VALUE \"InternalName\", " << name << "\n"
        << "            VALUE \"OriginalFilename\", " << exe_name << "\n"
        << "            VALUE \"ProductName\", " << name << "\n"
        << "            VALUE \"ProductVersion\", " << version << "\n"
        << "        END\n"
        << "    END\n"
        << "    BLOCK \"VarFileInfo\"\n"
        << "    BEGIN\n"
        << "        VALUE \"Translation\", 0x409, 1200\n"
        << "    END\n"
        << "END\n";
    return out.str();
}

}  // namespace tarnwick::pack
