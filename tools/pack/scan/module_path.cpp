#include "module_path.h"

#include <algorithm>
#include <vector>

#include "pack_error.h"
#include "platform.h"

namespace fs = std::filesystem;

namespace tarnwick::pack {

namespace {

fs::path check_module_file(const fs::path& module) {
    std::error_code error;
    const fs::file_status status = fs::symlink_status(module, error);
    if (!fs::exists(status)) throw PackError("module not found", module);
    if (fs::is_symlink(status)) throw PackError("module is a symbolic link", module);
    if (!fs::is_regular_file(status)) throw PackError("module is not a regular file", module);
    return module.filename();
}

std::vector<std::string> parts_of(const std::string& text) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = text.find_first_of("/\\", start);
        parts.push_back(text.substr(start, end == std::string::npos ? end : end - start));
        if (end == std::string::npos) return parts;
        start = end + 1;
    }
}

// Whether start is folder or lies below it.
bool is_within(const fs::path& start, const fs::path& folder) {
    std::error_code error;
    for (fs::path at = start; !at.empty(); at = at.parent_path()) {
        if (fs::equivalent(at, folder, error) && !error) return true;
        if (at == at.parent_path()) break;
    }
    return false;
}

}  // namespace

fs::path module_name_in_folder(const fs::path& app_dir, const std::string& module_arg) {
    if (module_arg.empty()) throw PackError("module path is empty");
    // "\" as the separator on Linux too, so that a command line means the same on both systems.
    std::string slashed = module_arg;
    std::replace(slashed.begin(), slashed.end(), '\\', '/');
    const fs::path shown = path_from_argument(module_arg);
    const fs::path given = path_from_argument(slashed);

    std::error_code error;
    const fs::path given_dir = given.parent_path().empty() ? fs::path(".") : given.parent_path();
    if (!given.filename().empty() && fs::exists(fs::symlink_status(given, error)) &&
        fs::equivalent(given_dir, app_dir, error) && !error) {
        return check_module_file(app_dir / given.filename());
    }
    if (given.is_absolute() || given.has_root_directory()) {
        const fs::path folder = fs::weakly_canonical(given, error).parent_path();
        if (!error && fs::equivalent(folder, app_dir, error) && !error) {
            return check_module_file(app_dir / given.filename());
        }
        if (!error && is_within(folder, app_dir)) {
            throw PackError("module is in a subfolder of the application folder; it must be a file at its root",
                            shown);
        }
        if (!fs::exists(fs::symlink_status(given, error))) {
            throw PackError("module not found (an absolute path must name a file at the root of the application "
                            "folder)",
                            shown);
        }
        throw PackError("module path is absolute and outside the application folder; the module must be a file at "
                        "its root (give its name alone)",
                        shown);
    }
    if (slashed.size() >= 2 && slashed[1] == ':') {
        throw PackError("module path has a drive designator; give the module's name at the root of the "
                        "application folder",
                        shown);
    }
    const std::vector<std::string> parts = parts_of(slashed);
    for (const std::string& part : parts) {
        if (part.empty()) throw PackError("module path has an empty component", shown);
        if (part == "." || part == "..") throw PackError("module path has a '.' or '..' component", shown);
    }
    if (parts.size() > 1) {
        throw PackError("module is not at the root of the application folder (give its name alone)", shown);
    }
    return check_module_file(app_dir / given);
}

}  // namespace tarnwick::pack
