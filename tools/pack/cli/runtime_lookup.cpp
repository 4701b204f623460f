/*
 * Picks the runtime directory by trying the sources in a fixed order and returning the first that
 * applies.
 */
#include "runtime_lookup.h"

#include "pack_error.h"
#include "platform.h"

namespace fs = std::filesystem;

namespace tarnwick::pack {

fs::path find_runtime_dir(const fs::path& given) {
    // A directory named by the user is returned without a look at the disk, so a wrong one shows
    // up only when it is used.
    if (!given.empty()) return given;
    const fs::path from_environment = path_from_environment("TARNWICK_RUNTIME_DIR");
    if (!from_environment.empty()) return from_environment;

    const fs::path program = own_executable_path();
    if (!program.empty()) {
        const fs::path folder = program.parent_path();
        for (const fs::path& candidate : {folder / "runtime", folder / ".." / "lib" / "tarnwick" / "runtime"}) {
            std::error_code error;
            // With the error_code overload, a candidate that cannot be examined is skipped instead
            // of throwing. Normalizing is purely textual: /opt/t/bin/../lib becomes /opt/t/lib.
            if (fs::is_directory(candidate, error)) return candidate.lexically_normal();
        }
    }

    const fs::path built_in = built_in_runtime_dir();
    if (!built_in.empty()) return built_in;
    throw PackError(
        "no runtime directory: give --runtime DIR or set TARNWICK_RUNTIME_DIR (this program looks for "
        "\"runtime\" beside itself and for \"../lib/tarnwick/runtime\")");
}

}  // namespace tarnwick::pack
