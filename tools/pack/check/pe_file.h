#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick::pack {

inline constexpr std::uint16_t kMachineX86 = 0x014C;
inline constexpr std::uint16_t kMachineX64 = 0x8664;

// "x86-64", "x86", "ARM64", ... or the machine field in hex.
std::string machine_name(std::uint16_t machine);

// A Windows PE file (program or DLL, 32 or 64-bit) read from its bytes, for
// what the packer asks of the files it packs: machine, kind, exported and
// imported names, resources. Every table is bounds-checked as it is read;
// a table that does not hold together gives its part as empty and `damaged`
// names it, and a file without PE headers leaves `valid` false.
class PeFile {
public:
    // Over bytes that outlive it.
    explicit PeFile(std::string_view bytes);
    // From a file, holding only its headers and the sections that the
    // export, import and resource tables lie in: a program's code, its other
    // data and whatever follows its sections are read past, not kept.
    // Throws a PackError naming path when it cannot be read.
    static PeFile read_file(const std::filesystem::path& path);
    // The pieces are views of the file's bytes or of its own strings.
    PeFile(const PeFile&) = delete;
    PeFile& operator=(const PeFile&) = delete;
    PeFile(PeFile&&) = default;

    bool valid() const { return valid_; }
    std::uint16_t machine() const { return machine_; }
    bool is_dll() const { return is_dll_; }
    // The first table that could not be read ("export table", ...), or empty.
    const std::string& damaged() const { return damaged_; }

    std::vector<std::string> export_names() const;
    // The DLLs named by the import table (not the delay-load one), in order.
    std::vector<std::string> imported_dlls() const;

    // The data at [rva, rva + size) if it lies inside one section's file data.
    std::optional<std::string_view> data_at(std::uint32_t rva, std::size_t size) const;
    // The RVA of a named export.
    std::optional<std::uint32_t> export_address(std::string_view name) const;

    // The first resource of a type (the first name, its first language), or
    // with id given, the resource of that id.
    std::optional<std::string_view> resource(std::uint16_t type, std::optional<std::uint16_t> id = {}) const;

private:
    struct Section {
        std::uint32_t address, virtual_size, raw_offset, raw_size;
    };
    // Bytes of the file from offset on.
    struct Piece {
        std::uint64_t offset;
        std::string_view bytes;
    };
    PeFile() = default;
    void parse();
    std::optional<std::string_view> file_bytes(std::uint64_t offset, std::size_t size) const;
    std::optional<std::uint64_t> offset_of(std::uint32_t rva, std::size_t size) const;
    std::optional<std::string> string_at(std::uint32_t rva) const;
    std::pair<std::uint32_t, std::uint32_t> directory(int index) const;
    void mark_damaged(const char* what) const;

    std::vector<Piece> pieces_;             // the first holds the headers
    std::vector<std::string> owned_;        // the pieces read from a file
    std::string_view headers_;
    bool valid_ = false;
    std::uint16_t machine_ = 0;
    bool is_dll_ = false;
    std::vector<Section> sections_;
    std::size_t directories_ = 0;       // file offset of the data directories
    std::size_t directory_count_ = 0;
    mutable std::string damaged_;
};

}  // namespace tarnwick::pack
