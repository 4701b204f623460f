#include "frame_set.h"

#include <zstd.h>

#include <algorithm>
#include <atomic>
#include <exception>
#include <memory>

#include "pack_error.h"
#include "platform.h"
#include "window_log.h"

namespace tarnwick::pack {

namespace {

CompressedFrame compress_piece(ZSTD_CCtx* context, std::string_view piece, const CompressOptions& options) {
    ZSTD_CCtx_reset(context, ZSTD_reset_session_and_parameters);
    set_frame_settings(context, options, fit_window_log(piece.size(), options.max_window_log));
    set_encoder_parameter(context, ZSTD_c_contentSizeFlag, 1, "content size flag");
    set_encoder_parameter(context, ZSTD_c_checksumFlag, 1, "checksum flag");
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

using ContextPtr = std::unique_ptr<ZSTD_CCtx, decltype(&ZSTD_freeCCtx)>;

ContextPtr new_context() {
    ContextPtr context(ZSTD_createCCtx(), ZSTD_freeCCtx);
    if (context == nullptr) throw PackError("zstd: cannot create a compression context");
    return context;
}

// Thrown on the reading thread when a worker has failed; the worker's own
// failure is the one reported.
struct WorkerFailed {};

// The frames in flight sit in a ring of slots: frame n in slot n % size.
// The reading thread fills the slot of the next frame once the frame that
// had it has been passed on, the workers (and the reading thread while it
// waits) compress filled slots, and the reading thread passes the finished
// frame of the oldest slot on.
class FramePipeline {
public:
    FramePipeline(std::uint64_t frame_content, const CompressOptions& options, const FrameSink& out, unsigned workers)
        : frame_content_(frame_content), options_(options), out_(out), slots_(workers + 1) {}

    // On the calling thread: the stream in, the frames out.
    void read_and_pass_on(const StreamSource& source) {
        own_context_ = new_context();
        source([&](const char* data, std::size_t size) {
            while (size > 0) {
                Slot& slot = slot_to_fill();
                const std::size_t taken = static_cast<std::size_t>(
                    std::min<std::uint64_t>(size, frame_content_ - slot.input.size()));
                slot.input.append(data, taken);
                data += taken;
                size -= taken;
                if (slot.input.size() == frame_content_) submit(slot);
            }
        });
        if (filling_ != nullptr) submit(*filling_);
        while (passed_on_ < read_) pass_on_or_help();
    }

    // On a worker thread, until the reading thread is finished.
    void compress_until_finished() {
        ContextPtr context = new_context();
        monitor_.lock();
        while (!failed_) {
            Slot* slot = oldest_filled();
            if (slot == nullptr) {
                if (finished_) break;
                monitor_.wait();
                continue;
            }
            compress_unlocked(*slot, context.get());
        }
        monitor_.unlock();
    }

    // Stops the workers, once the reading thread is done or has failed.
    void finish() {
        monitor_.lock();
        finished_ = true;
        monitor_.notify_all();
        monitor_.unlock();
    }

    // Any failure stops the reading thread and the workers.
    void fail() {
        monitor_.lock();
        failed_ = true;
        finished_ = true;
        monitor_.notify_all();
        monitor_.unlock();
    }

    std::uint64_t frames() const { return passed_on_; }

private:
    enum class State { free, filled, compressing, done };
    struct Slot {
        State state = State::free;
        std::uint64_t number = 0;
        std::string input;
        CompressedFrame frame;
    };

    // With the lock held: the filled slot of the lowest frame number.
    Slot* oldest_filled() {
        Slot* oldest = nullptr;
        for (Slot& slot : slots_) {
            if (slot.state == State::filled && (oldest == nullptr || slot.number < oldest->number)) oldest = &slot;
        }
        return oldest;
    }

    // With the lock held; gives it up while compressing. A failure stops
    // everyone and leaves with the lock given up.
    void compress_unlocked(Slot& slot, ZSTD_CCtx* context) {
        slot.state = State::compressing;
        monitor_.unlock();
        CompressedFrame frame;
        try {
            frame = compress_piece(context, slot.input, options_);
        } catch (...) {
            fail();
            throw;
        }
        monitor_.lock();
        slot.frame = std::move(frame);
        slot.state = State::done;
        monitor_.notify_all();
    }

    Slot& slot_to_fill() {
        if (filling_ != nullptr) return *filling_;
        Slot& slot = slots_[read_ % slots_.size()];
        while (true) {
            monitor_.lock();
            const bool free = slot.state == State::free;
            monitor_.unlock();
            if (free) break;
            pass_on_or_help();
        }
        if (slot.input.capacity() < frame_content_) slot.input.reserve(static_cast<std::size_t>(frame_content_));
        slot.input.clear();
        slot.number = read_;
        filling_ = &slot;
        return slot;
    }

    void submit(Slot& slot) {
        monitor_.lock();
        slot.state = State::filled;
        monitor_.notify_all();
        monitor_.unlock();
        filling_ = nullptr;
        ++read_;
    }

    // Passes the oldest frame on if it is done; else compresses a filled
    // slot itself, or waits for a worker.
    void pass_on_or_help() {
        monitor_.lock();
        if (failed_) {
            monitor_.unlock();
            throw WorkerFailed{};
        }
        Slot& oldest = slots_[passed_on_ % slots_.size()];
        if (oldest.state == State::done) {
            CompressedFrame frame = std::move(oldest.frame);
            oldest.state = State::free;
            monitor_.unlock();
            ++passed_on_;
            out_(std::move(frame));
            return;
        }
        if (Slot* filled = oldest_filled()) {
            compress_unlocked(*filled, own_context_.get());
        } else {
            monitor_.wait();
        }
        monitor_.unlock();
    }

    std::uint64_t frame_content_;
    const CompressOptions& options_;
    const FrameSink& out_;
    Monitor monitor_;
    std::vector<Slot> slots_;  // their states under the monitor
    bool finished_ = false;
    bool failed_ = false;
    // The reading thread's own.
    Slot* filling_ = nullptr;
    std::uint64_t read_ = 0;
    std::uint64_t passed_on_ = 0;
    ContextPtr own_context_{nullptr, ZSTD_freeCCtx};
};

}  // namespace

std::uint64_t compress_frames(const StreamSource& source, std::uint64_t frame_content, const CompressOptions& options,
                              const FrameSink& out) {
    if (frame_content < kMinFrameContent || frame_content > kMaxFrameContent) {
        throw PackError("frame size " + std::to_string(frame_content) + " out of range");
    }
    const unsigned workers = options.threads > 1 ? static_cast<unsigned>(options.threads) : 1;
    FramePipeline pipeline(frame_content, options, out, workers);
    std::exception_ptr reading_failure;
    std::vector<std::exception_ptr> worker_failures(workers + 1);

    // Thread 0 reads and passes frames on; the others compress.
    run_on_threads(workers + 1, [&](unsigned number) {
        if (number == 0) {
            try {
                pipeline.read_and_pass_on(source);
            } catch (const WorkerFailed&) {
            } catch (...) {
                reading_failure = std::current_exception();
                pipeline.fail();
            }
            pipeline.finish();
            return;
        }
        try {
            pipeline.compress_until_finished();
        } catch (...) {
            worker_failures[number] = std::current_exception();
            pipeline.fail();
        }
    });
    if (reading_failure) std::rethrow_exception(reading_failure);
    for (const std::exception_ptr& failure : worker_failures) {
        if (failure) std::rethrow_exception(failure);
    }
    return pipeline.frames();
}

}  // namespace tarnwick::pack
