#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tarnwick::pack {

// The page size, and the file and section alignment of every image the
// packer writes: each section starts on a page of the file, so the loader
// maps the image instead of reading it.
inline constexpr std::uint32_t kPageSize = 0x1000;

// Field offsets in the PE32+ headers.
namespace pe {
inline constexpr std::size_t kCoffSectionCount = 2;     // from the COFF header
inline constexpr std::size_t kCoffSymbolTable = 8;
inline constexpr std::size_t kInitializedDataSize = 8;  // from the optional header
inline constexpr std::size_t kSectionAlignment = 32;
inline constexpr std::size_t kFileAlignment = 36;
inline constexpr std::size_t kImageSize = 56;
inline constexpr std::size_t kHeadersSize = 60;
inline constexpr std::size_t kCheckSum = 64;
inline constexpr std::size_t kDirectoryCount = 108;
inline constexpr std::size_t kDirectories = 112;
inline constexpr int kExportDirectory = 0;
inline constexpr int kResourceDirectory = 2;
inline constexpr int kSecurityDirectory = 4;
inline constexpr std::size_t kSectionHeaderSize = 40;
inline constexpr std::uint32_t kReadOnlyData = 0x40000040;  // initialised data, readable
}  // namespace pe

struct StubSection {
    std::string name;
    std::uint32_t virtual_size = 0;
    std::uint32_t address = 0;  // RVA
    std::uint32_t raw_size = 0;
    std::uint32_t raw_offset = 0;
};

// A launcher stub as the target build makes it: a PE32+ executable with
// page-aligned sections, no resources, no signature, nothing after its last
// section, and the two records the packer fills in. The constructor checks
// all of that and throws a PackError naming the file otherwise.
class StubImage {
public:
    StubImage(std::string bytes, std::filesystem::path path);

    std::string& bytes() { return bytes_; }
    const std::filesystem::path& path() const { return path_; }
    std::size_t optional_header() const { return optional_; }
    std::size_t coff_header() const { return coff_; }
    std::size_t section_table() const { return section_table_; }
    const std::vector<StubSection>& sections() const { return sections_; }

    // RVA just past the last section, rounded to the page size: where new
    // sections go in memory (the file ends there too, rounded the same way).
    std::uint32_t image_end() const;
    std::uint32_t file_end() const { return static_cast<std::uint32_t>(bytes_.size()); }

    // File offset of [rva, rva + size) if it lies in one section's file data.
    std::size_t file_offset(std::uint32_t rva, std::size_t size) const;

    // RVA of a symbol the stub exports; throws when it has none by that name.
    std::uint32_t export_address(const std::string& name) const;
    // Whether it exports one by that name (stubs made before a record
    // existed lack it).
    bool exports(const std::string& name) const;

private:
    [[noreturn]] void damaged(const std::string& what) const;
    std::optional<std::uint32_t> find_export(const std::string& name) const;

    std::string bytes_;
    std::filesystem::path path_;
    std::size_t coff_ = 0;
    std::size_t optional_ = 0;
    std::size_t section_table_ = 0;
    std::vector<StubSection> sections_;
};

}  // namespace tarnwick::pack
