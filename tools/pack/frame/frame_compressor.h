#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "entry_stream.h"

typedef struct ZSTD_CCtx_s ZSTD_CCtx;

namespace tarnwick::pack {

struct CompressOptions {
    int level = 19;    // a payload is built once and unpacked many times
    int threads = 1;   // zstd workers; 0 compresses on the calling thread
    bool checksum = true;  // the launcher refuses content that does not match it
    // Content bytes per frame of the multi-frame layout; 0 asks for the
    // single-frame layout, which a stream of no more than one frame's
    // content gets too.
    std::uint64_t frame_size = 0;
};

// Compresses everything fed to it into one zstd frame without a content
// size, with the given window log, and passes the frame bytes to out.
class FrameCompressor {
public:
    FrameCompressor(const CompressOptions& options, int window_log, ByteSink out);

    void feed(const char* data, std::size_t size);
    // Ends the frame; returns its size in bytes.
    std::uint64_t finish();

private:
    void set_parameter(int parameter, int value, const char* name);
    void emit(std::size_t size);

    struct ContextDeleter {
        void operator()(ZSTD_CCtx* context) const;
    };
    std::unique_ptr<ZSTD_CCtx, ContextDeleter> context_;
    ByteSink out_;
    std::vector<char> buffer_;
    std::uint64_t frame_size_ = 0;
};

}  // namespace tarnwick::pack
