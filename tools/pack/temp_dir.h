#pragma once

#include <filesystem>

namespace tarnwick::pack {

// A fresh private directory under the system's temporary directory, removed
// with its contents on destruction unless keep() was called.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    void keep() { keep_ = true; }

private:
    std::filesystem::path path_;
    bool keep_ = false;
};

}  // namespace tarnwick::pack
