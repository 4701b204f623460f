// Compiled into each packer executable on its own, with the directory it is
// built for: a build tree's runtime, or none.
#include "runtime_lookup.h"

namespace tarnwick::pack {

std::filesystem::path built_in_runtime_dir() { return TARNWICK_BUILT_IN_RUNTIME_DIR; }

}  // namespace tarnwick::pack
