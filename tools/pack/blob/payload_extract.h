#pragma once

#include <cstdint>
#include <filesystem>

#include "payload_view.h"

namespace tarnwick::pack {

// Writes every entry of the payload below root, which is made if missing,
// as the launcher writes its run directory: each path's folders, then the
// file (a later entry of the same path replaces an earlier one). The
// payload comes from outside: every path is checked before anything is
// written, and no folder is passed through a symbolic link. Returns the
// number of entries; throws a PackError naming the file at fault.
std::uint64_t extract_payload(const PayloadView& payload, const std::filesystem::path& file,
                              const std::filesystem::path& root);

}  // namespace tarnwick::pack
