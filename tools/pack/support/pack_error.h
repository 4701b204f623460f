#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>

namespace tarnwick::pack {

// A failure of the tool, tied to the file it concerns (the path may be empty
// when no single file is at fault). main() turns it into a message.
class PackError : public std::runtime_error {
public:
    PackError(const std::string& what, std::filesystem::path path = {})
        : std::runtime_error(what), path_(std::move(path)) {}

    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// A failure whose reason the system gave, as "what (reason)". The reason is
// taken right after the failing call: errno saved there, a std::error_code
// that the call filled in, or the system's text for GetLastError().
PackError system_failure(const std::string& what, int saved_errno, std::filesystem::path path = {});
PackError system_failure(const std::string& what, const std::error_code& error, std::filesystem::path path = {});
PackError system_failure(const std::string& what, const std::string& reason, std::filesystem::path path = {});

// A malformed command line; main() prints it with the usage line, exit 2.
class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

}  // namespace tarnwick::pack
