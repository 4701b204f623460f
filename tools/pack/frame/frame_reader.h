#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

typedef struct ZSTD_DCtx_s ZSTD_DCtx;

namespace tarnwick::pack {

// Decodes the zstd frames held in memory one after another, front to back,
// skipping skippable frames, with libzstd's default decoder limits (those of
// the launcher). Errors name path.
class FrameReader {
public:
    FrameReader(std::string_view frame, std::filesystem::path path);
    ~FrameReader();
    FrameReader(const FrameReader&) = delete;
    FrameReader& operator=(const FrameReader&) = delete;

    // Fewer than size bytes only at the end of the last frame's content.
    std::size_t read(char* destination, std::size_t size);

    std::uint64_t bytes_decoded() const { return decoded_; }
    const std::filesystem::path& path() const { return path_; }

private:
    ZSTD_DCtx* context_;
    std::string_view frame_;
    std::size_t consumed_ = 0;
    std::uint64_t decoded_ = 0;
    bool finished_ = false;
    std::filesystem::path path_;
};

}  // namespace tarnwick::pack
