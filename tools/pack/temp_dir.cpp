/*
 * Makes a uniquely named directory that lasts as long as the object; mkdtemp fills in the X's of
 * the pattern in place and gives access to the owner alone.
 */
#include "temp_dir.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "pack_error.h"

namespace fs = std::filesystem;

namespace tarnwick::pack {

TempDir::TempDir() {
    std::error_code error;
    fs::path base = fs::temp_directory_path(error);
    if (error) base = "/tmp";
    std::string pattern = (base / "tarnwick-pack-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw PackError(std::string("cannot create a temporary directory (") + std::strerror(errno) + ")", base);
    }
    path_ = pattern;
}

TempDir::~TempDir() {
    if (keep_) return;
    // A destructor must not throw, so a failed removal is passed over.
    std::error_code ignored;
    fs::remove_all(path_, ignored);
}

}  // namespace tarnwick::pack
