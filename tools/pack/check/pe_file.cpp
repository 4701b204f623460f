#include "pe_file.h"

#include <algorithm>
#include <utility>

#include "pack_error.h"
#include "pe_bytes.h"
#include "platform.h"

namespace tarnwick::pack {

namespace {

constexpr std::uint16_t kPe32Magic = 0x10B;
constexpr std::uint16_t kPe32PlusMagic = 0x20B;
constexpr std::uint16_t kDllFlag = 0x2000;
constexpr int kExportDirectory = 0;
constexpr int kImportDirectory = 1;
constexpr int kResourceDirectory = 2;
constexpr std::size_t kMaxNames = 1 << 16;       // more exports or imports than any real file has
constexpr std::size_t kMaxNameLength = 4096;
constexpr std::uint32_t kSubdirectory = 0x80000000;

}  // namespace

std::string machine_name(std::uint16_t machine) {
    switch (machine) {
    case kMachineX64: return "x86-64";
    case kMachineX86: return "x86 (32-bit)";
    case 0xAA64: return "ARM64";
    case 0x01C4: return "ARM (32-bit)";
    case 0x0200: return "Itanium";
    }
    static const char digits[] = "0123456789ABCDEF";
    std::string hex = "machine 0x";
    for (int shift = 12; shift >= 0; shift -= 4) hex += digits[(machine >> shift) & 0xF];
    return hex;
}

PeFile::PeFile(std::string_view bytes) {
    pieces_.push_back({0, bytes});
    parse();
}

PeFile PeFile::read_file(const std::filesystem::path& path) {
    // The headers of every PE file lie in its first pages.
    constexpr std::size_t kHeaderBytes = 64 * 1024;
    FileReader input(path, FileReader::Links::refuse);  // a file of the application folder
    std::string headers(kHeaderBytes, '\0');
    std::size_t got = 0;
    for (std::size_t now; got < headers.size() && (now = input.read(&headers[got], headers.size() - got)) > 0;) {
        got += now;
    }
    headers.resize(got);
    PeFile file;
    file.owned_.reserve(4);  // the headers and at most three sections: the views stay where they are
    file.owned_.push_back(std::move(headers));
    file.pieces_.push_back({0, file.owned_.back()});
    file.parse();
    if (!file.valid_) return file;

    // The sections the tables lie in, in file order.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> wanted;  // offset, size
    for (int index : {kExportDirectory, kImportDirectory, kResourceDirectory}) {
        const std::uint32_t rva = file.directory(index).first;
        for (const Section& section : file.sections_) {
            if (rva != 0 && rva >= section.address && rva - section.address < section.raw_size) {
                wanted.emplace_back(section.raw_offset, section.raw_size);
            }
        }
    }
    std::sort(wanted.begin(), wanted.end());
    wanted.erase(std::unique(wanted.begin(), wanted.end()), wanted.end());
    std::uint64_t at = got;
    std::string buffer(1 << 16, '\0');
    std::vector<std::string> kept(wanted.size());
    for (;;) {
        bool more = false;
        for (std::size_t i = 0; i < wanted.size(); ++i) more = more || wanted[i].first + wanted[i].second > at;
        if (!more) break;
        const std::size_t now = input.read(buffer.data(), buffer.size());
        if (now == 0) break;
        for (std::size_t i = 0; i < wanted.size(); ++i) {
            const auto [offset, size] = wanted[i];
            const std::uint64_t begin = std::max(offset, at);
            const std::uint64_t end = std::min(offset + size, at + now);
            if (begin < end) {
                if (kept[i].empty()) kept[i].reserve(static_cast<std::size_t>(offset + size - begin));
                kept[i].append(buffer, static_cast<std::size_t>(begin - at), static_cast<std::size_t>(end - begin));
            }
        }
        at += now;
    }
    // Sections that began inside the headers' bytes are read from there.
    for (std::size_t i = 0; i < wanted.size(); ++i) {
        const auto [offset, size] = wanted[i];
        if (offset < got) {
            std::string front = file.owned_.front().substr(static_cast<std::size_t>(offset));
            kept[i] = front.substr(0, static_cast<std::size_t>(size)) + kept[i];
        }
        file.owned_.push_back(std::move(kept[i]));
    }
    file.pieces_.clear();
    file.pieces_.push_back({0, file.owned_.front()});
    for (std::size_t i = 0; i < wanted.size(); ++i) file.pieces_.push_back({wanted[i].first, file.owned_[i + 1]});
    return file;
}

std::optional<std::string_view> PeFile::file_bytes(std::uint64_t offset, std::size_t size) const {
    for (const Piece& piece : pieces_) {
        if (offset >= piece.offset && offset - piece.offset <= piece.bytes.size() &&
            piece.bytes.size() - (offset - piece.offset) >= size) {
            return piece.bytes.substr(static_cast<std::size_t>(offset - piece.offset), size);
        }
    }
    return std::nullopt;
}

void PeFile::parse() {
    const std::string_view bytes = pieces_.front().bytes;
    if (bytes.size() < 0x40 || bytes.substr(0, 2) != "MZ") return;
    const std::size_t pe = get_le(bytes, 0x3C, 4);
    if (pe > bytes.size() || bytes.size() - pe < 24 || bytes.substr(pe, 4) != std::string_view("PE\0\0", 4)) return;
    const std::size_t coff = pe + 4;
    machine_ = static_cast<std::uint16_t>(get_le(bytes, coff, 2));
    const std::size_t section_count = get_le(bytes, coff + 2, 2);
    const std::size_t optional_size = get_le(bytes, coff + 16, 2);
    is_dll_ = (get_le(bytes, coff + 18, 2) & kDllFlag) != 0;
    const std::size_t optional = coff + 20;
    if (bytes.size() - optional < optional_size || optional_size < 2) return;
    headers_ = bytes;
    const std::uint64_t magic = get_le(bytes, optional, 2);
    const std::size_t directory_field = magic == kPe32PlusMagic ? 108 : magic == kPe32Magic ? 92 : 0;
    if (directory_field == 0 || optional_size < directory_field + 4) return;
    directories_ = optional + directory_field + 4;
    directory_count_ = std::min<std::size_t>(get_le(bytes, optional + directory_field, 4),
                                             (optional_size - directory_field - 4) / 8);
    const std::size_t table = optional + optional_size;
    if (section_count > (bytes.size() - table) / 40) return;
    for (std::size_t i = 0; i < section_count; ++i) {
        const std::size_t at = table + 40 * i;
        sections_.push_back({static_cast<std::uint32_t>(get_le(bytes, at + 12, 4)),
                             static_cast<std::uint32_t>(get_le(bytes, at + 8, 4)),
                             static_cast<std::uint32_t>(get_le(bytes, at + 20, 4)),
                             static_cast<std::uint32_t>(get_le(bytes, at + 16, 4))});
    }
    valid_ = true;
}

void PeFile::mark_damaged(const char* what) const {
    if (damaged_.empty()) damaged_ = what;
}

std::optional<std::uint64_t> PeFile::offset_of(std::uint32_t rva, std::size_t size) const {
    for (const Section& section : sections_) {
        // Only what the file holds of a section can be read.
        if (rva < section.address || std::uint64_t{rva} + size > std::uint64_t{section.address} + section.raw_size) {
            continue;
        }
        return std::uint64_t{section.raw_offset} + (rva - section.address);
    }
    return std::nullopt;
}

std::optional<std::string_view> PeFile::data_at(std::uint32_t rva, std::size_t size) const {
    const auto offset = offset_of(rva, size);
    if (!offset) return std::nullopt;
    return file_bytes(*offset, size);
}

std::optional<std::string> PeFile::string_at(std::uint32_t rva) const {
    const auto offset = offset_of(rva, 1);
    const auto first = offset ? file_bytes(*offset, 1) : std::nullopt;
    if (!first) return std::nullopt;
    // As far as the piece holding it goes.
    std::string_view rest;
    for (const Piece& piece : pieces_) {
        if (*offset >= piece.offset && *offset - piece.offset < piece.bytes.size()) {
            rest = piece.bytes.substr(static_cast<std::size_t>(*offset - piece.offset), kMaxNameLength);
            break;
        }
    }
    const std::size_t end = rest.find('\0');
    if (end == std::string_view::npos) return std::nullopt;
    return std::string(rest.substr(0, end));
}

std::pair<std::uint32_t, std::uint32_t> PeFile::directory(int index) const {
    if (!valid_ || static_cast<std::size_t>(index) >= directory_count_) return {0, 0};
    return {static_cast<std::uint32_t>(get_le(headers_, directories_ + 8 * index, 4)),
            static_cast<std::uint32_t>(get_le(headers_, directories_ + 8 * index + 4, 4))};
}

std::vector<std::string> PeFile::export_names() const {
    std::vector<std::string> names;
    const auto [rva, size] = directory(kExportDirectory);
    if (rva == 0) return names;
    const auto table = data_at(rva, 40);
    if (!table) {
        mark_damaged("export table");
        return names;
    }
    const std::size_t count = get_le(*table, 24, 4);
    const auto name_rvas = count <= kMaxNames ? data_at(static_cast<std::uint32_t>(get_le(*table, 32, 4)), 4 * count)
                                              : std::nullopt;
    if (!name_rvas) {
        mark_damaged("export table");
        return names;
    }
    for (std::size_t i = 0; i < count; ++i) {
        const auto name = string_at(static_cast<std::uint32_t>(get_le(*name_rvas, 4 * i, 4)));
        if (!name) {
            mark_damaged("export table");
            return {};
        }
        names.push_back(*name);
    }
    return names;
}

std::optional<std::uint32_t> PeFile::export_address(std::string_view wanted) const {
    const auto [rva, size] = directory(kExportDirectory);
    const auto table = rva == 0 ? std::nullopt : data_at(rva, 40);
    if (!table) return std::nullopt;
    const std::size_t count = get_le(*table, 24, 4);
    const std::size_t functions = get_le(*table, 20, 4);
    if (count > kMaxNames || functions > kMaxNames) return std::nullopt;
    const auto addresses = data_at(static_cast<std::uint32_t>(get_le(*table, 28, 4)), 4 * functions);
    const auto name_rvas = data_at(static_cast<std::uint32_t>(get_le(*table, 32, 4)), 4 * count);
    const auto ordinals = data_at(static_cast<std::uint32_t>(get_le(*table, 36, 4)), 2 * count);
    if (!addresses || !name_rvas || !ordinals) return std::nullopt;
    for (std::size_t i = 0; i < count; ++i) {
        const auto name = string_at(static_cast<std::uint32_t>(get_le(*name_rvas, 4 * i, 4)));
        if (!name || *name != wanted) continue;
        const std::size_t ordinal = get_le(*ordinals, 2 * i, 2);
        if (ordinal >= functions) return std::nullopt;
        return static_cast<std::uint32_t>(get_le(*addresses, 4 * ordinal, 4));
    }
    return std::nullopt;
}

std::vector<std::string> PeFile::imported_dlls() const {
    std::vector<std::string> names;
    const auto [rva, size] = directory(kImportDirectory);
    if (rva == 0) return names;
    for (std::size_t i = 0; i < kMaxNames; ++i) {
        const auto descriptor = data_at(static_cast<std::uint32_t>(rva + 20 * i), 20);
        if (!descriptor) {
            mark_damaged("import table");
            return names;
        }
        const std::uint32_t name_rva = static_cast<std::uint32_t>(get_le(*descriptor, 12, 4));
        if (name_rva == 0) return names;  // the all-zero descriptor ends the table
        const auto name = string_at(name_rva);
        if (!name) {
            mark_damaged("import table");
            return names;
        }
        names.push_back(*name);
    }
    mark_damaged("import table");
    return names;
}

std::optional<std::string_view> PeFile::resource(std::uint16_t type, std::optional<std::uint16_t> id) const {
    const std::uint32_t root = directory(kResourceDirectory).first;
    if (root == 0) return std::nullopt;
    // The entry of a directory (at its offset in the section) with the id
    // wanted, or its first entry; its target's offset.
    auto find = [&](std::uint32_t directory_offset, std::optional<std::uint16_t> wanted,
                    bool subdirectory) -> std::optional<std::uint32_t> {
        const auto header = data_at(root + directory_offset, 16);
        if (!header) return std::nullopt;
        const std::size_t named = get_le(*header, 12, 2);
        const std::size_t ids = get_le(*header, 14, 2);
        const auto entries = data_at(root + directory_offset + 16, 8 * (named + ids));
        if (!entries) return std::nullopt;
        for (std::size_t i = 0; i < named + ids; ++i) {
            const std::uint32_t name = static_cast<std::uint32_t>(get_le(*entries, 8 * i, 4));
            const std::uint32_t target = static_cast<std::uint32_t>(get_le(*entries, 8 * i + 4, 4));
            if (wanted && (i < named || name != *wanted)) continue;
            if (((target & kSubdirectory) != 0) != subdirectory) return std::nullopt;
            return target & ~kSubdirectory;
        }
        return std::nullopt;
    };
    const auto types = find(0, type, true);
    const auto names = types ? find(*types, id, true) : std::nullopt;
    const auto language = names ? find(*names, std::nullopt, false) : std::nullopt;
    const auto entry = language ? data_at(root + *language, 16) : std::nullopt;
    if (!entry) return std::nullopt;
    return data_at(static_cast<std::uint32_t>(get_le(*entry, 0, 4)), get_le(*entry, 4, 4));
}

}  // namespace tarnwick::pack
