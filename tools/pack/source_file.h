#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace tarnwick::pack {

// One file of the application folder as it will appear in the entry stream.
struct SourceFile {
    std::filesystem::path source;  // where its bytes are read from
    std::u16string entry_path;     // relative, "\"-separated
    std::uint64_t size = 0;        // as found when the folder was scanned
};

}  // namespace tarnwick::pack
