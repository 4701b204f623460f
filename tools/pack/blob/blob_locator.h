#pragma once

#include <cstddef>
#include <filesystem>
#include <string_view>

namespace tarnwick::pack {

struct LocatedBlob {
    std::size_t offset = 0;      // of the magic within the file
    std::size_t frame_size = 0;  // every frame after the magic, up to the padding
    bool multi_frame = false;    // begins with the index frame
    bool inside_executable = false;
};

// Finds the blob in a blob file (it starts with the magic) or in a built
// executable, in either layout, where it lies at a 16-byte aligned file offset inside a
// section: the packer starts its .payload section with it, on a page of the
// file. Throws a PackError naming path when there is none.
LocatedBlob locate_blob(std::string_view file, const std::filesystem::path& path);

}  // namespace tarnwick::pack
