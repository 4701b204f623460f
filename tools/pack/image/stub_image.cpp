#include "stub_image.h"

#include <algorithm>
#include <string_view>

#include "pack_error.h"
#include "pe_bytes.h"

namespace tarnwick::pack {

namespace {

constexpr std::uint16_t kPe32PlusMagic = 0x20B;
constexpr std::uint16_t kMachineAmd64 = 0x8664;
constexpr std::size_t kSectionsAdded = 2;

}  // namespace

void StubImage::damaged(const std::string& what) const {
    throw PackError("not a usable launcher stub: " + what, path_);
}

StubImage::StubImage(std::string bytes, std::filesystem::path path) : bytes_(std::move(bytes)), path_(std::move(path)) {
    const std::string_view file = bytes_;
    if (file.size() < 0x40 || file.substr(0, 2) != "MZ") damaged("no MZ header");
    const std::size_t pe_offset = get_le(file, 0x3C, 4);
    if (pe_offset + 24 > file.size() || file.substr(pe_offset, 4) != std::string_view("PE\0\0", 4)) {
        damaged("no PE signature");
    }
    coff_ = pe_offset + 4;
    if (get_le(file, coff_, 2) != kMachineAmd64) damaged("not an x86-64 image");
    optional_ = coff_ + 20;
    const std::size_t optional_size = get_le(file, coff_ + 16, 2);
    // Sixteen directory entries of 8 bytes after the first 112 bytes make 240, the least size
    // accepted. The magic is compared last, so it is read only once the header is known to lie in
    // the file.
    if (optional_size < pe::kDirectories + 16 * 8 || optional_ + optional_size > file.size() ||
        get_le(file, optional_, 2) != kPe32PlusMagic) {
        damaged("not a PE32+ optional header");
    }
    if (get_le(file, optional_ + pe::kDirectoryCount, 4) < 16) damaged("too few data directories");
    if (get_le(file, optional_ + pe::kSectionAlignment, 4) != kPageSize ||
        get_le(file, optional_ + pe::kFileAlignment, 4) != kPageSize) {
        damaged("sections are not page-aligned");
    }
    if (get_le(file, coff_ + pe::kCoffSymbolTable, 4) != 0) damaged("it carries a symbol table");
    for (int directory : {pe::kResourceDirectory, pe::kSecurityDirectory}) {
        // Reads address and size as one 8-byte value, so either being nonzero is enough to refuse.
        if (get_le(file, optional_ + pe::kDirectories + 8 * directory, 8) != 0) {
            damaged("it already has resources or a signature (a finished executable?)");
        }
    }

    section_table_ = optional_ + optional_size;
    const std::size_t count = get_le(file, coff_ + pe::kCoffSectionCount, 2);
    const std::size_t headers_size = get_le(file, optional_ + pe::kHeadersSize, 4);
    // Room is needed for the existing headers plus two: with 5 sections, 7 headers of 40 bytes
    // take 280. Since the table must end within the headers and these within the file, the loop
    // below can read it without further bounds checks.
    const std::size_t table_end = section_table_ + (count + kSectionsAdded) * pe::kSectionHeaderSize;
    if (count == 0 || table_end > headers_size || headers_size > file.size()) {
        damaged("no room in the headers for two more sections");
    }
    std::uint64_t raw_end = headers_size;
    std::uint32_t previous_end = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t at = section_table_ + i * pe::kSectionHeaderSize;
        StubSection section;
        // A name of exactly eight characters has no terminator; find then gives npos and all eight
        // are kept.
        section.name = std::string(file.substr(at, 8).substr(0, file.substr(at, 8).find('\0')));
        section.virtual_size = static_cast<std::uint32_t>(get_le(file, at + 8, 4));
        section.address = static_cast<std::uint32_t>(get_le(file, at + 12, 4));
        section.raw_size = static_cast<std::uint32_t>(get_le(file, at + 16, 4));
        section.raw_offset = static_cast<std::uint32_t>(get_le(file, at + 20, 4));
        if (section.address < previous_end || section.address % kPageSize != 0) damaged("section table out of order");
        if (section.raw_size != 0) {
            if (section.raw_offset % kPageSize != 0 || section.raw_size % kPageSize != 0 ||
                std::uint64_t{section.raw_offset} + section.raw_size > file.size()) {
                damaged("section " + section.name + " lies outside the file");
            }
            raw_end = std::max<std::uint64_t>(raw_end, std::uint64_t{section.raw_offset} + section.raw_size);
        }
        previous_end = section.address + std::max(section.virtual_size, section.raw_size);
        sections_.push_back(section);
    }
    if (raw_end != file.size()) damaged("it has data after its last section");
}

// The larger size counts: address 0x5000 with 0x1234 bytes in memory and 0x1000 in the file ends
// at 0x6234, giving 0x7000. The constructor refuses an empty section table, so back() has an
// element.
std::uint32_t StubImage::image_end() const {
    const StubSection& last = sections_.back();
    return static_cast<std::uint32_t>(align_up(last.address + std::max(last.virtual_size, last.raw_size), kPageSize));
}

// Measured against raw_size, so an address in the part of a section that exists only in memory is
// refused.
std::size_t StubImage::file_offset(std::uint32_t rva, std::size_t size) const {
    for (const StubSection& section : sections_) {
        if (rva >= section.address && std::uint64_t{rva} + size <= std::uint64_t{section.address} + section.raw_size) {
            return section.raw_offset + (rva - section.address);
        }
    }
    damaged("an address lies outside the file data of its sections");
}

std::optional<std::uint32_t> StubImage::find_export(const std::string& name) const {
    const std::size_t directory = optional_ + pe::kDirectories + 8 * pe::kExportDirectory;
    const auto table_rva = static_cast<std::uint32_t>(get_le(bytes_, directory, 4));
    if (table_rva == 0) damaged("no export table");
    const std::size_t table = file_offset(table_rva, 40);
    const std::size_t name_count = get_le(bytes_, table + 24, 4);
    const std::size_t functions = file_offset(static_cast<std::uint32_t>(get_le(bytes_, table + 28, 4)), 0);
    const std::size_t names = file_offset(static_cast<std::uint32_t>(get_le(bytes_, table + 32, 4)), 4 * name_count);
    const std::size_t ordinals = file_offset(static_cast<std::uint32_t>(get_le(bytes_, table + 36, 4)), 2 * name_count);
    for (std::size_t i = 0; i < name_count; ++i) {
        const std::size_t at = file_offset(static_cast<std::uint32_t>(get_le(bytes_, names + 4 * i, 4)), name.size() + 1);
        if (bytes_.compare(at, name.size() + 1, name.c_str(), name.size() + 1) != 0) continue;
        const std::size_t ordinal = get_le(bytes_, ordinals + 2 * i, 2);
        const std::size_t slot = functions + 4 * ordinal;
        if (slot + 4 > bytes_.size()) damaged("export table damaged");
        return static_cast<std::uint32_t>(get_le(bytes_, slot, 4));
    }
    return std::nullopt;
}

std::uint32_t StubImage::export_address(const std::string& name) const {
    const std::optional<std::uint32_t> address = find_export(name);
    if (!address) damaged("it exports no " + name);
    return *address;
}

bool StubImage::exports(const std::string& name) const { return find_export(name).has_value(); }

}  // namespace tarnwick::pack
