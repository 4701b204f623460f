/*
 * Draws the compression progress on stderr and formats the closing summary of a packing run. The
 * display remembers the last figure drawn and whether a line is open, so that frequent updates
 * cost little and the line is ended just once. The summary is independent of that state and writes
 * to the stream it is given.
 */
#include "progress.h"

#include "platform.h"

namespace tarnwick::pack {

namespace {

double seconds_of(std::chrono::steady_clock::duration elapsed) {
    return std::chrono::duration<double>(elapsed).count();
}

}  // namespace

void ProgressDisplay::update(std::uint64_t done, std::uint64_t total) {
    if (!enabled_ || total == 0) return;
    // Integer division rounds down: 1234 of 10000 bytes gives 123, shown as 12.3%, and 100.0%
    // appears only when done reaches total. The starting value of -1 lets the first update draw
    // even at 0.
    const int permille = static_cast<int>(done * 1000 / total);
    if (permille == last_permille_) return;  // redraw only when the figure moves
    last_permille_ = permille;
    std::fprintf(stderr, "\rcompressing: %llu / %llu bytes (%d.%d%%)", static_cast<unsigned long long>(done),
                 static_cast<unsigned long long>(total), permille / 10, permille % 10);
    std::fflush(stderr);
    shown_ = true;
}

void ProgressDisplay::finish() {
    // Clearing shown_ makes a second call harmless, so an explicit finish() followed by the
    // destructor prints one newline.
    if (!shown_) return;
    std::fputs("\n", stderr);
    shown_ = false;
}

void print_summary(std::FILE* out, const std::filesystem::path& output, const std::optional<BlobStats>& stats,
                   std::uint64_t output_size, std::chrono::steady_clock::duration elapsed, bool detailed) {
    const auto size = static_cast<unsigned long long>(output_size);
    const double seconds = seconds_of(elapsed);
    if (!stats) {
        std::fprintf(out, "%s: %llu bytes, %.1f s\n", path_text(output).c_str(), size, seconds);
        return;
    }
    const auto entries = static_cast<unsigned long long>(stats->entries);
    const auto bytes_in = static_cast<unsigned long long>(stats->stream_size);
    // The ratio compares the blob with the stream, not the output file: a blob of 250 bytes from a
    // stream of 1000 gives 25.0%, whatever the size of the output around it.
    const double ratio = bytes_in > 0 ? 100.0 * static_cast<double>(stats->blob_size) / static_cast<double>(bytes_in) : 0;
    if (detailed) {
        std::fprintf(out,
                     "wrote %s\n"
                     "  entries    %llu\n"
                     "  bytes in   %llu (entry stream)\n"
                     "  bytes out  %llu\n"
                     "  ratio      %.1f%% (blob / entry stream)\n"
                     "  time       %.1f s\n",
                     path_text(output).c_str(), entries, bytes_in, size, ratio, seconds);
    } else {
        std::fprintf(out, "%s: %llu entries, %llu bytes in, %llu bytes out, blob %.1f%% of stream, %.1f s\n",
                     path_text(output).c_str(), entries, bytes_in, size, ratio, seconds);
    }
}

}  // namespace tarnwick::pack
