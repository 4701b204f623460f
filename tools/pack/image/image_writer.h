#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "atomic_output.h"
#include "icon_file.h"
#include "stub_image.h"
#include "version_number.h"
#include "version_resource.h"

namespace tarnwick::pack {

// The program name's room in a kept directory's name, "NAME_" and 16 hex
// digits, as the stub reserves it (tarnwick_kept_directory).
constexpr std::size_t kKeptNameUnits = 64;

struct ImageSettings {
    std::filesystem::path stub;      // the GUI or console launcher stub
    std::filesystem::path icon;      // .ico file (the runtime's default has the seven sizes)
    bool default_icon = false;       // icon is the runtime's: it must have them
    // A program's own icon group, taken in place of the icon file.
    std::optional<std::vector<IconImage>> icon_images;
    std::filesystem::path manifest;
    std::string name;                // program name, without ".exe"
    VersionNumber version{};         // also the version text of the stub
    // The version block's strings; its name and file version are name and
    // version, its product version product_version, else version too.
    VersionBlock version_block;
    std::optional<VersionNumber> product_version;
    std::u16string run_base;         // template of the folder for run directories; empty: "{TEMP}"
    bool keep = false;               // kept mode: the kept directory's name is filled in from the blob's hash
    bool keep_check_content = false;
    std::string program_id;          // kept mode: the program's identity; empty: the name
    // What a long start shows: the stub's tarnwick_progress_options
    // (kProgressWindow, kProgressLine). Written when not 0; a stub made
    // before the record existed is refused when the options were asked
    // for, and left as it is when they are only the default.
    std::uint32_t progress_options = 0;
    bool progress_options_asked = false;
    std::filesystem::path splash;    // BMP or PNG for the progress window; empty: none
    // How the application is started (start_record.h): the command's units,
    // empty for a module start; the options, nullopt to leave the stub's
    // record as it is. Either one needs a stub that has both records.
    std::u16string start_command;
    std::optional<std::uint32_t> start_options;
};

// Bits of the stub's tarnwick_progress_options, as the launcher reads them
// (launcher/progress_options.h).
inline constexpr std::uint32_t kProgressWindow = 1;
inline constexpr std::uint32_t kProgressLine = 2;

// The largest blob an image made from this stub can hold; the image must
// stay below 2 GiB. Reads and checks the stub.
std::uint64_t max_blob_size(const std::filesystem::path& stub);

// Writes an executable around a blob that is appended in between: the
// stub's headers and sections, then a resource section (icon group,
// manifest, version block) and a section holding the blob, both read-only
// data on page boundaries; the stub's payload location, version text and
// (when one is chosen) run base filled in, and in kept mode the kept
// directory's name (the program name and the blob's hash) and options; what
// a long start shows, and the splash image as a bitmap resource; the
// section table, SizeOfImage,
// SizeOfInitializedData and CheckSum updated. Nothing follows the last
// section.
class ImageWriter {
public:
    // Reads and checks the stub, the icon and the manifest: bad input throws
    // a PackError naming the file before anything is written.
    explicit ImageWriter(const ImageSettings& settings);

    // Writes everything before the blob to out, which must be empty.
    void begin(AtomicOutputFile& out);
    // Once blob_size bytes of blob have been appended since begin(): pads
    // the blob's section, fills in the headers and sets the checksum. A blob
    // too large for the image throws a PackError.
    void finish(AtomicOutputFile& out, std::uint64_t blob_size);

private:
    ImageSettings settings_;
    StubImage stub_;
    std::string resources_;
    std::uint64_t resource_span_ = 0;
    std::uint32_t resource_address_ = 0;
    std::size_t blob_size_field_ = 0;  // in the stub's payload location record
};

}  // namespace tarnwick::pack
