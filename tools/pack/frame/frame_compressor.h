#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "entry_stream.h"
#include "window_log.h"

typedef struct ZSTD_CCtx_s ZSTD_CCtx;

namespace tarnwick::pack {

// zstd's highest level: what --smallest packs at.
inline constexpr int kSmallestLevel = 22;

struct CompressOptions {
    int level = 19;    // a payload is built once and unpacked many times
    int threads = 1;   // zstd workers; 0 compresses on the calling thread
    bool checksum = true;  // the launcher refuses content that does not match it
    // Content bytes per frame of the multi-frame layout; 0 asks for the
    // single-frame layout, which a stream of no more than one frame's
    // content gets too.
    std::uint64_t frame_size = 0;
    // Whether frame_size is chosen from the stream's size when the blob is
    // written (frame_size_for_stream), in place of the one above.
    bool frame_size_from_stream = false;
    // The largest window log a frame gets (fit_window_log caps it at the
    // launcher's limit) and whether zstd also looks for matches that far
    // back with its long-distance matcher: what --smallest turns up.
    int max_window_log = kPackWindowLog;
    bool long_matching = false;
};

// Sets one encoder parameter; a value zstd refuses throws, naming it.
void set_encoder_parameter(ZSTD_CCtx* context, int parameter, int value, const char* name);
// The settings every frame of a blob shares: level, window log and the
// long-distance matcher (with the same window), as options ask.
void set_frame_settings(ZSTD_CCtx* context, const CompressOptions& options, int window_log);

// Compresses everything fed to it into one zstd frame without a content
// size, with the given window log, and passes the frame bytes to out.
class FrameCompressor {
public:
    FrameCompressor(const CompressOptions& options, int window_log, ByteSink out);

    void feed(const char* data, std::size_t size);
    // Ends the frame; returns its size in bytes.
    std::uint64_t finish();

private:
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
