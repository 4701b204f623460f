#include "output_place.h"

#include "pack_error.h"
#include "platform.h"

namespace fs = std::filesystem;

namespace tarnwick::pack {

void refuse_output_inside(const fs::path& output, const fs::path& app_dir) {
    std::error_code error;
    if (!fs::is_directory(app_dir, error)) return;
    // The existing part resolved, so that walking up goes through real parents.
    const fs::path resolved = fs::weakly_canonical(fs::absolute(output, error), error);
    if (error) return;  // the output's own checks name what is wrong with its folder
    for (fs::path folder = resolved.parent_path();; folder = folder.parent_path()) {
        if (fs::equivalent(folder, app_dir, error) && !error) {
            throw PackError("the output lies inside the application folder, which is packed whole: "
                            "write it outside " + path_text(app_dir),
                            output);
        }
        if (folder == folder.parent_path()) return;
    }
}

}  // namespace tarnwick::pack
