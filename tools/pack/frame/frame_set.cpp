#include "frame_set.h"

#include <zstd.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>

#include "pack_error.h"
#include "window_log.h"

namespace tarnwick::pack {

namespace {

void set_parameter(ZSTD_CCtx* context, ZSTD_cParameter parameter, int value, const char* name) {
    const size_t result = ZSTD_CCtx_setParameter(context, parameter, value);
    if (ZSTD_isError(result)) {
        throw PackError(std::string("zstd: cannot set ") + name + " to " + std::to_string(value) + ": " +
                        ZSTD_getErrorName(result));
    }
}

CompressedFrame compress_piece(ZSTD_CCtx* context, std::string_view piece, int level) {
    ZSTD_CCtx_reset(context, ZSTD_reset_session_and_parameters);
    set_parameter(context, ZSTD_c_compressionLevel, level, "compression level");
    set_parameter(context, ZSTD_c_windowLog, fit_window_log(piece.size()), "window log");
    set_parameter(context, ZSTD_c_contentSizeFlag, 1, "content size flag");
    set_parameter(context, ZSTD_c_checksumFlag, 1, "checksum flag");
    CompressedFrame frame;
    frame.bytes.resize(ZSTD_compressBound(piece.size()));
    const size_t size = ZSTD_compress2(context, frame.bytes.data(), frame.bytes.size(), piece.data(), piece.size());
    if (ZSTD_isError(size)) throw PackError(std::string("zstd: compression failed: ") + ZSTD_getErrorName(size));
    frame.bytes.resize(size);
    frame.content_size = static_cast<std::uint32_t>(piece.size());
    const auto* last = reinterpret_cast<const unsigned char*>(frame.bytes.data() + size - 4);
    frame.checksum = static_cast<std::uint32_t>(last[0]) | (static_cast<std::uint32_t>(last[1]) << 8) |
                     (static_cast<std::uint32_t>(last[2]) << 16) | (static_cast<std::uint32_t>(last[3]) << 24);
    return frame;
}

}  // namespace

std::vector<CompressedFrame> compress_frames(std::string_view stream, std::uint64_t frame_content,
                                             const CompressOptions& options, const FrameProgressFn& progress) {
    if (frame_content < kMinFrameContent || frame_content > kMaxFrameContent) {
        throw PackError("frame size " + std::to_string(frame_content) + " out of range");
    }
    const std::size_t count = static_cast<std::size_t>((stream.size() + frame_content - 1) / frame_content);
    std::vector<CompressedFrame> frames(count);
    std::atomic<std::size_t> next{0};
    std::mutex lock;
    std::condition_variable changed;
    std::size_t done = 0;
    std::exception_ptr failure;

    auto work = [&] {
        std::unique_ptr<ZSTD_CCtx, decltype(&ZSTD_freeCCtx)> context(ZSTD_createCCtx(), ZSTD_freeCCtx);
        for (std::size_t i; (i = next.fetch_add(1)) < count;) {
            CompressedFrame frame;
            try {
                if (context == nullptr) throw PackError("zstd: cannot create a compression context");
                frame = compress_piece(context.get(), stream.substr(i * frame_content, frame_content), options.level);
            } catch (...) {
                std::lock_guard<std::mutex> guard(lock);
                if (!failure) failure = std::current_exception();
                next.store(count);
            }
            std::lock_guard<std::mutex> guard(lock);
            frames[i] = std::move(frame);
            ++done;
            changed.notify_all();
        }
    };

    const std::size_t threads = std::min<std::size_t>(options.threads > 1 ? options.threads : 1, count);
    std::vector<std::thread> pool;
    for (std::size_t t = 1; t < threads; ++t) pool.emplace_back(work);
    if (threads > 1) {
        // The calling thread reports progress while the others work.
        std::unique_lock<std::mutex> guard(lock);
        std::size_t shown = 0;
        while (done < count && !failure) {
            changed.wait(guard);
            if (progress && done != shown) progress(shown = done, count);
        }
    } else {
        work();
    }
    for (std::thread& thread : pool) thread.join();
    if (failure) std::rethrow_exception(failure);
    if (progress) progress(count, count);
    return frames;
}

}  // namespace tarnwick::pack
