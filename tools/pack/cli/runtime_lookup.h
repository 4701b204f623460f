#pragma once

#include <filesystem>

namespace tarnwick::pack {

// The runtime directory (launcher stubs, icon, manifest) that 'exe' builds
// from. The first of these that applies:
//   1. given (the value of --runtime), when not empty;
//   2. $TARNWICK_RUNTIME_DIR, when set and not empty;
//   3. "runtime" in this program's folder (the Windows bundle), when it is a directory;
//   4. "../lib/tarnwick/runtime" from this program's folder (the Linux
//      bundles, the Debian package), when it is a directory;
//   5. built_in_runtime_dir(), when not empty (a build tree's packer).
// Throws a PackError when none applies.
std::filesystem::path find_runtime_dir(const std::filesystem::path& given);

// The runtime directory compiled into this program: the build tree's for
// the packer that the build itself uses, none for the packer that is
// shipped. Each executable links its own definition (built_in_runtime.cpp).
std::filesystem::path built_in_runtime_dir();

}  // namespace tarnwick::pack
