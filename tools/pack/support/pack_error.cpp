/*
 * Builds errors of the form "what (reason)" and returns them for the caller to throw. The errno
 * and std::error_code overloads only turn their reason into text and pass it to the string
 * overload, which alone sets the format.
 */
#include "pack_error.h"

#include <cstring>

namespace tarnwick::pack {

PackError system_failure(const std::string& what, const std::string& reason, std::filesystem::path path) {
    return PackError(what + " (" + reason + ")", std::move(path));
}

PackError system_failure(const std::string& what, int saved_errno, std::filesystem::path path) {
    return system_failure(what, std::string(std::strerror(saved_errno)), std::move(path));
}

PackError system_failure(const std::string& what, const std::error_code& error, std::filesystem::path path) {
    return system_failure(what, error.message(), std::move(path));
}

}  // namespace tarnwick::pack
