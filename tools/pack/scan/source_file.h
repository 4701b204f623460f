#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "file_stamp.h"

namespace tarnwick::pack {

// One file of the application folder as it will appear in the entry stream.
struct SourceFile {
    std::filesystem::path source;  // where its bytes are read from
    std::u16string entry_path;     // relative, "\"-separated
    FileStamp stamp;               // as found when the folder was scanned; stamp.size is the entry's size
};

}  // namespace tarnwick::pack
