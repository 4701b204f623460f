#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "entry_stream.h"  // ByteSink
#include "version_number.h"

namespace tarnwick::pack {

struct ImageSettings {
    std::filesystem::path stub;      // the GUI or console launcher stub
    std::filesystem::path icon;      // .ico with the seven sizes
    std::filesystem::path manifest;
    std::string name;                // program name, without ".exe"
    VersionNumber version{};
    std::u16string run_base;         // template of the folder for run directories; empty: "{TEMP}"
};

// The largest blob an image made from this stub can hold; the image must
// stay below 2 GiB. Reads and checks the stub.
std::uint64_t max_blob_size(const std::filesystem::path& stub);

// Writes the finished executable to out: the stub's headers and sections,
// then a resource section (icon group, manifest, version block) and a
// section holding the blob, both read-only data on page boundaries; the
// stub's payload location, version text and (when one is chosen) run base
// filled in; the section table,
// SizeOfImage, SizeOfInitializedData and CheckSum updated. Nothing follows
// the last section. Bad input throws a PackError naming the file before
// anything is written; returns the number of bytes written.
std::uint64_t write_image(const ImageSettings& settings, std::string_view blob, const ByteSink& out);

}  // namespace tarnwick::pack
