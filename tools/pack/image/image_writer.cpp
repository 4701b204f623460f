#include "image_writer.h"

#include <algorithm>
#include <vector>

#include "file_contents.h"
#include "icon_file.h"
#include "pack_error.h"
#include "pe_bytes.h"
#include "pe_checksum.h"
#include "platform.h"
#include "resource_section.h"
#include "splash_bitmap.h"
#include "start_record.h"
#include "stub_image.h"
#include "utf16.h"
#include "version_resource.h"
#include "xxh64.h"

namespace tarnwick::pack {

namespace {

constexpr std::uint64_t kMaxImageSize = 0x80000000;  // 2 GiB
constexpr std::string_view kLocationTag = "tarnwick payload";
constexpr std::size_t kVersionTextCapacity = 32;  // UTF-16 units, as the stub reserves them
constexpr std::size_t kRunBaseCapacity = 1024;
constexpr std::size_t kKeptDirectoryCapacity = 96;  // "NAME_" + 16 hex digits, as the stub reserves them
// Kept mode's options, as the stub reads them (runtime_env/kept_mode.h).
constexpr std::uint32_t kKeptCheckContent = 1;
constexpr std::uint16_t kFirstIconId = 1;
constexpr std::uint16_t kSplashBitmapId = 1;  // as the launcher looks for it

StubImage load_stub(const std::filesystem::path& path) {
    // With an error_code, a path that is missing or cannot be examined gives false, so the failure
    // is a PackError naming the stub and not a filesystem_error.
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error)) throw PackError("launcher stub not found", path);
    return StubImage(read_file_contents(path), path);
}

// The splash image's file, refused by its size before it is read; no more
// than the limit is read, whatever it has grown to since.
std::string read_splash_bitmap(const std::filesystem::path& path) {
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error)) throw PackError("splash image not found", path);
    const std::string limit = "; at most " + std::to_string(kMaxSplashFileSize / (1024 * 1024)) + " MiB";
    const std::uintmax_t size = std::filesystem::file_size(path, error);
    if (!error && size > kMaxSplashFileSize) {
        throw PackError("splash image file is " + std::to_string(size) + " bytes" + limit, path);
    }
    FileReader input(path, FileReader::Links::follow);
    std::string file;
    char buffer[1 << 16];
    for (std::size_t got; (got = input.read(buffer, sizeof buffer)) > 0;) {
        file.append(buffer, got);
        if (file.size() > kMaxSplashFileSize) throw PackError("splash image file is larger" + limit, path);
    }
    return splash_bitmap_from_file_bytes(file, path);
}

VersionBlock version_block_of(const ImageSettings& settings) {
    VersionBlock block = settings.version_block;
    block.name = settings.name;
    block.file_version = settings.version;
    block.product_version = settings.product_version.value_or(settings.version);
    return block;
}

std::vector<Resource> resources_of(const ImageSettings& settings) {
    std::vector<IconImage> images;
    if (settings.icon_images) {
        images = *settings.icon_images;
    } else {
        images = read_icon_file(settings.icon);
        if (settings.default_icon) check_default_icon(images, settings.icon);
    }
    std::vector<Resource> resources;
    for (std::size_t i = 0; i < images.size(); ++i) {
        resources.push_back({kResourceIcon, static_cast<std::uint16_t>(kFirstIconId + i), kLanguageUsEnglish,
                             images[i].data});
    }
    resources.push_back({kResourceIconGroup, 1, kLanguageUsEnglish, icon_group(images, kFirstIconId)});
    resources.push_back({kResourceVersion, 1, kLanguageUsEnglish, version_resource(version_block_of(settings))});
    std::error_code error;
    if (!std::filesystem::is_regular_file(settings.manifest, error)) throw PackError("manifest not found", settings.manifest);
    resources.push_back({kResourceManifest, 1, kLanguageUsEnglish, read_file_contents(settings.manifest)});
    if (!settings.splash.empty()) {
        resources.push_back(
            {kResourceBitmap, kSplashBitmapId, kLanguageUsEnglish, read_splash_bitmap(settings.splash)});
    }
    return resources;
}

// Fills the slot at index in the section table without moving any byte behind it. The slot must be
// spare header space, since whatever stood there is overwritten.
void append_section_header(StubImage& stub, std::size_t index, const char* name, std::uint32_t size,
                           std::uint32_t address, std::uint32_t file_offset) {
    std::string& bytes = stub.bytes();
    const std::size_t at = stub.section_table() + index * pe::kSectionHeaderSize;
    bytes.replace(at, pe::kSectionHeaderSize, pe::kSectionHeaderSize, '\0');
    // The name field has 8 bytes; ".payload" fills it completely, and PE then needs no terminating
    // zero.
    bytes.replace(at, std::string_view(name).size(), name);
    // The size in memory is exact, while the size in the file is rounded up to whole pages, which
    // is why begin() and finish() write padding.
    put_le(bytes, at + 8, size, 4);
    put_le(bytes, at + 12, address, 4);
    put_le(bytes, at + 16, align_up(size, kPageSize), 4);
    put_le(bytes, at + 20, file_offset, 4);
    put_le(bytes, at + 36, pe::kReadOnlyData, 4);
}

// Returns where the record is; its size field is filled in last.
std::size_t fill_payload_location(StubImage& stub, std::uint32_t blob_address) {
    // The record has 32 bytes: the 16-byte tag, the blob's address at 16 and its size at 24. An
    // address of zero marks a stub that has not been filled in yet.
    const std::size_t at = stub.file_offset(stub.export_address("tarnwick_payload_location"), 32);
    std::string& bytes = stub.bytes();
    if (bytes.compare(at, kLocationTag.size(), kLocationTag) != 0 || get_le(bytes, at + 16, 8) != 0) {
        throw PackError("not a usable launcher stub: its payload location is already filled in or damaged",
                        stub.path());
    }
    put_le(bytes, at + 16, blob_address, 8);
    return at + 24;
}

// Writes text into the stub's exported UTF-16 record of `capacity` units,
// which must still be empty.
void fill_text_record(StubImage& stub, const std::string& record, std::size_t capacity, const std::u16string& text,
                      const std::string& what) {
    const std::size_t at = stub.file_offset(stub.export_address(record), 2 * capacity);
    std::string& bytes = stub.bytes();
    // One unit must stay zero to end the text, so a capacity of 32 takes at most 31 units.
    if (text.size() >= capacity) throw PackError(what + " too long for the stub's record", stub.path());
    // The search runs on past the record, so a hit behind it, or npos for none at all, also means
    // the record is empty.
    if (bytes.find_first_not_of('\0', at) < at + 2 * capacity) {
        throw PackError("not a usable launcher stub: its " + what + " is already filled in", stub.path());
    }
    for (std::size_t i = 0; i < text.size(); ++i) put_le(bytes, at + 2 * i, text[i], 2);
}

void fill_version_text(StubImage& stub, const VersionNumber& version) {
    fill_text_record(stub, "tarnwick_version_text", kVersionTextCapacity,
                     utf8_to_utf16(format_version_number(version)).value(), "version text");
}

// Only a chosen base is written: with the default the record stays empty, and
// stubs made before the record existed still serve.
void fill_run_base(StubImage& stub, const std::u16string& run_base) {
    if (!run_base.empty()) fill_text_record(stub, "tarnwick_run_base", kRunBaseCapacity, run_base, "run base");
}

// XXH64 of the blob's bytes as the output holds them.
std::uint64_t blob_hash(AtomicOutputFile& out, std::uint64_t blob_offset, std::uint64_t blob_size) {
    Xxh64 hash;
    std::string chunk(std::size_t{1} << 20, '\0');
    for (std::uint64_t done = 0; done < blob_size;) {
        const auto piece = static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), blob_size - done));
        out.read_at(blob_offset + done, chunk.data(), piece);
        hash.update(std::string_view(chunk.data(), piece));
        done += piece;
    }
    return hash.digest();
}

// Kept mode: the kept directory's name, "NAME_" and the first 16 hex digits
// of the blob's hash, so that another payload gets a directory of its own;
// and the options. Without --keep both records stay empty.
// The program's identity (XXH64 of --program-id, else of the name) and its
// version, A.B.C.D in 16 bits each, go to tarnwick_kept_program where the
// stub has it. An identity given with --program-id also goes into the
// folder's hash, so that another program of the same name never shares a
// folder with this one, even with the same payload.
void fill_kept_mode(StubImage& stub, const ImageSettings& settings, std::uint64_t hash) {
    static const char kDigits[] = "0123456789abcdef";
    const std::string& id_text = settings.program_id.empty() ? settings.name : settings.program_id;
    Xxh64 id_hash;
    id_hash.update(id_text);
    const std::uint64_t identity = id_hash.digest();
    if (!settings.program_id.empty()) {
        std::string mixed(8, '\0');
        for (int i = 0; i < 8; ++i) mixed[i] = static_cast<char>(hash >> (8 * i));
        Xxh64 folder_hash;
        folder_hash.update(mixed + id_text);
        hash = folder_hash.digest();
    }
    if (stub.exports("tarnwick_kept_program")) {
        std::uint64_t version = 0;
        for (const std::uint16_t part : settings.version) version = (version << 16) | part;
        const std::size_t at = stub.file_offset(stub.export_address("tarnwick_kept_program"), 16);
        put_le(stub.bytes(), at, identity, 8);
        put_le(stub.bytes(), at + 8, version, 8);
    }
    std::u16string name = utf8_to_utf16(settings.name).value() + u"_";
    for (int shift = 60; shift >= 0; shift -= 4) name += static_cast<char16_t>(kDigits[(hash >> shift) & 0xF]);
    fill_text_record(stub, "tarnwick_kept_directory", kKeptDirectoryCapacity, name, "kept directory name");
    const std::size_t at = stub.file_offset(stub.export_address("tarnwick_kept_options"), 4);
    put_le(stub.bytes(), at, settings.keep_check_content ? kKeptCheckContent : 0, 4);
}

// The default of a GUI launcher is left out of a stub made before the
// record existed, which shows nothing anyway; options asked for need it.
void fill_progress_options(StubImage& stub, const ImageSettings& settings) {
    constexpr const char* kRecord = "tarnwick_progress_options";
    if (settings.progress_options == 0) return;
    if (!settings.progress_options_asked && !stub.exports(kRecord)) return;
    const std::size_t at = stub.file_offset(stub.export_address(kRecord), 4);
    if (get_le(stub.bytes(), at, 4) != 0) {
        throw PackError("not a usable launcher stub: its progress options are already filled in", stub.path());
    }
    put_le(stub.bytes(), at, settings.progress_options, 4);
}

// Only what was chosen is written: a module start with the default options
// leaves both records as the stub has them (empty), and stubs made before
// they existed still serve it.
void fill_start_records(StubImage& stub, const ImageSettings& settings) {
    if (settings.start_command.empty() && !settings.start_options) return;
    constexpr const char* kCommand = "tarnwick_start_command";
    constexpr const char* kOptions = "tarnwick_start_options";
    if (!stub.exports(kCommand) || !stub.exports(kOptions)) {
        throw PackError("not a usable launcher stub for --run or --ctrl-c: it was built before launchers could "
                        "start a program; use the runtime that came with this tarnwick-pack",
                        stub.path());
    }
    std::string& bytes = stub.bytes();
    const std::size_t command_at = stub.file_offset(stub.export_address(kCommand), 2 * kStartCommandUnits);
    if (settings.start_command.size() > kStartCommandUnits) {
        throw PackError("start command too long for the stub's record", stub.path());
    }
    if (bytes.find_first_not_of('\0', command_at) < command_at + 2 * kStartCommandUnits) {
        throw PackError("not a usable launcher stub: its start command is already filled in", stub.path());
    }
    for (std::size_t i = 0; i < settings.start_command.size(); ++i) {
        put_le(bytes, command_at + 2 * i, settings.start_command[i], 2);
    }
    const std::size_t options_at = stub.file_offset(stub.export_address(kOptions), 4);
    if (get_le(bytes, options_at, 4) != 0) {
        throw PackError("not a usable launcher stub: its start options are already filled in", stub.path());
    }
    put_le(bytes, options_at, settings.start_options.value_or(0), 4);
}

}  // namespace

std::uint64_t max_blob_size(const std::filesystem::path& stub_path) {
    const StubImage stub = load_stub(stub_path);
    // The resource section comes first; a generous page count is kept for it.
    constexpr std::uint64_t kResourceReserve = 16 * 1024 * 1024;
    // An estimate: finish() checks against the real resource span, so it accepts somewhat more
    // when the resources take less than the reserve.
    return kMaxImageSize - stub.image_end() - kResourceReserve;
}

ImageWriter::ImageWriter(const ImageSettings& settings)
    : settings_(settings),
      stub_(load_stub(settings.stub)),
      resource_address_(stub_.image_end()) {
    resources_ = resource_section(resources_of(settings), resource_address_);
    resource_span_ = align_up(resources_.size(), kPageSize);
    append_section_header(stub_, stub_.sections().size(), ".rsrc", static_cast<std::uint32_t>(resources_.size()),
                          resource_address_, stub_.file_end());
    blob_size_field_ = fill_payload_location(stub_, static_cast<std::uint32_t>(resource_address_ + resource_span_));
    fill_version_text(stub_, settings.version);
    fill_run_base(stub_, settings.run_base);
    fill_progress_options(stub_, settings);
    fill_start_records(stub_, settings);
}

void ImageWriter::begin(AtomicOutputFile& out) {
    // The headers are written again by finish(); they keep their size.
    const std::string& head = stub_.bytes();
    out.write(head.data(), head.size());
    out.write(resources_.data(), resources_.size());
    const std::string resource_padding(resource_span_ - resources_.size(), '\0');
    out.write(resource_padding.data(), resource_padding.size());
}

void ImageWriter::finish(AtomicOutputFile& out, std::uint64_t blob_size) {
    const std::uint64_t blob_address = resource_address_ + resource_span_;
    const std::uint64_t image_size = blob_address + align_up(blob_size, kPageSize);
    // This comes before the casts to 32 bits below, which would silently cut off a larger value.
    if (image_size > kMaxImageSize) {
        throw PackError("blob too large for a PE image: " + std::to_string(blob_size) + " bytes, the limit is " +
                            std::to_string(max_blob_size(settings_.stub)) + " bytes (the image must stay below 2 GiB)",
                        settings_.stub);
    }

    StubImage& stub = stub_;
    const std::size_t section_count = stub.sections().size();
    const std::uint32_t resource_offset = stub.file_end();
    const auto blob_offset = static_cast<std::uint32_t>(resource_offset + resource_span_);
    // The constructor put .rsrc at index section_count, so the blob takes the next one: a stub
    // with 5 sections ends up with 7.
    append_section_header(stub, section_count + 1, ".payload", static_cast<std::uint32_t>(blob_size),
                          static_cast<std::uint32_t>(blob_address), blob_offset);
    std::string& head = stub.bytes();
    put_le(head, blob_size_field_, blob_size, 8);
    const std::size_t optional = stub.optional_header();
    put_le(head, stub.coff_header() + pe::kCoffSectionCount, section_count + 2, 2);
    put_le(head, optional + pe::kImageSize, image_size, 4);
    const std::uint64_t initialised = get_le(head, optional + pe::kInitializedDataSize, 4);
    // Both new sections hold initialised data, so the total grows by their padded sizes.
    put_le(head, optional + pe::kInitializedDataSize, initialised + resource_span_ + align_up(blob_size, kPageSize), 4);
    put_le(head, optional + pe::kDirectories + 8 * pe::kResourceDirectory, resource_address_, 4);
    put_le(head, optional + pe::kDirectories + 8 * pe::kResourceDirectory + 4, resources_.size(), 4);

    // By now the blob is complete in the output, and its padding is not part of the hash. The name
    // goes into the stub's bytes, so this must also come before the checksum.
    if (settings_.keep) fill_kept_mode(stub, settings_, blob_hash(out, blob_offset, blob_size));

    const std::string blob_padding(align_up(blob_size, kPageSize) - blob_size, '\0');
    out.write(blob_padding.data(), blob_padding.size());

    // The sum covers the file as it ends up: the headers from here, the rest
    // read back.
    PeChecksum checksum(optional + pe::kCheckSum);
    // Every other change to these bytes must be made before this line. A PE checksum leaves out
    // only its own field, which is filled in once the sum is known.
    checksum.add(head);
    std::string chunk(std::size_t{1} << 20, '\0');
    // The output still holds these first bytes as begin() wrote them, so reading back starts
    // behind them.
    for (std::uint64_t at = head.size(); at < out.bytes_written();) {
        const auto piece = static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), out.bytes_written() - at));
        out.read_at(at, chunk.data(), piece);
        checksum.add(std::string_view(chunk.data(), piece));
        at += piece;
    }
    put_le(head, optional + pe::kCheckSum, checksum.value(), 4);
    out.write_at(0, head.data(), head.size());
}

}  // namespace tarnwick::pack
