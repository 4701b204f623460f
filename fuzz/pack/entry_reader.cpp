// The entry stream reader on any entry stream. The fuzzer's bytes after
// the first three are the stream itself, compressed here into one frame or
// cut into several (so that entries straddle frame ends), with a skippable
// frame in front if asked; the first bytes choose that and how the content
// is consumed (skipped by next(), read in pieces, or read in part). The
// reader must find what a plain reading of the same bytes finds, written
// here apart from the packer: the same entries with the same paths, sizes
// and content, then the terminator, or a refusal where the bytes run out,
// and the refusal for paths over 1023 units exactly at such a path.

#include <zstd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "entry_reader.h"
#include "fuzz_support.h"
#include "pack_error.h"

using namespace tarnwick::pack;
using tarnwick::fuzz::accepts;
using tarnwick::fuzz::ExactBytes;
using tarnwick::fuzz::FuzzInput;

namespace {

enum class Ending { terminator, runs_out, path_too_long };

struct PlainEntry {
    std::u16string path;
    std::uint64_t size = 0;
    std::string_view content;  // shorter than size where the stream runs out
};

struct PlainReading {
    std::vector<PlainEntry> entries;
    Ending ending = Ending::terminator;
};

// The format read as it is written down: UTF-16LE path units up to a 0
// unit, an 8-byte little-endian size, the content; an empty path ends it.
PlainReading read_plainly(std::string_view stream) {
    PlainReading reading;
    std::size_t at = 0;
    for (;;) {
        std::u16string path;
        for (;;) {
            if (stream.size() - at < 2) {
                reading.ending = Ending::runs_out;
                return reading;
            }
            const char16_t unit = static_cast<char16_t>(static_cast<unsigned char>(stream[at]) |
                                                        static_cast<unsigned char>(stream[at + 1]) << 8);
            at += 2;
            if (unit == 0) break;
            if (path.size() == 1023) {
                reading.ending = Ending::path_too_long;
                return reading;
            }
            path.push_back(unit);
        }
        if (path.empty()) return reading;
        if (stream.size() - at < 8) {
            reading.ending = Ending::runs_out;
            return reading;
        }
        std::uint64_t size = 0;
        for (int byte = 7; byte >= 0; --byte) size = size << 8 | static_cast<unsigned char>(stream[at + byte]);
        at += 8;
        const std::string_view content = stream.substr(at, size);
        reading.entries.push_back({path, size, content});
        if (content.size() < size) {
            reading.ending = Ending::runs_out;
            return reading;
        }
        at += size;
    }
}

std::string compressed(std::string_view stream, std::size_t cut, bool skippable_first) {
    std::string frames;
    if (skippable_first) frames.append("\x5A\x2A\x4D\x18\x04\x00\x00\x00" "skip", 12);
    std::size_t at = 0;
    do {
        const std::string_view piece = stream.substr(at, cut == 0 ? stream.size() : cut);
        // One context for the process: a new one for every input would cost
        // more than the reading under test.
        static ZSTD_CCtx* const context = ZSTD_createCCtx();
        std::string frame(ZSTD_compressBound(piece.size()), '\0');
        const size_t written = ZSTD_compressCCtx(context, frame.data(), frame.size(), piece.data(), piece.size(), 1);
        FUZZ_CHECK(!ZSTD_isError(written), "zstd cannot compress the stream");
        frames.append(frame, 0, written);
        at += piece.size();
    } while (at < stream.size());
    return frames;
}

enum class Consume { skip, read_all, read_part };

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzInput input(data, size);
    const std::uint8_t options = input.byte();
    const auto consume = static_cast<Consume>(options % 3);
    const bool skippable_first = (options & 0x4) != 0;
    const std::size_t piece = input.byte() + 1;
    const std::size_t cut = (options & 0x8) != 0 ? input.byte() + 1 : 0;
    const std::string_view stream = input.rest();

    const PlainReading plain = read_plainly(stream);
    const ExactBytes frames(compressed(stream, cut, skippable_first));

    std::size_t number = 0;
    bool too_long = false;
    const bool whole = accepts<PackError>([&] {
        try {
            FrameReader frame(frames.view(), "fuzz-input");
            EntryReader entries(frame);
            std::string buffer(piece, '\0');
            while (auto entry = entries.next()) {
                FUZZ_CHECK(number < plain.entries.size(), "an entry that the stream does not hold");
                const PlainEntry& expected = plain.entries[number++];
                FUZZ_CHECK(entry->path == expected.path && entry->size == expected.size,
                           "an entry's path or size differs from the stream's");
                if (consume == Consume::skip) continue;
                std::string content;
                for (std::size_t got; (got = entries.read_content(buffer.data(), piece)) > 0;) {
                    content.append(buffer, 0, got);
                    if (consume == Consume::read_part) break;
                }
                FUZZ_CHECK(expected.content.substr(0, content.size()) == content,
                           "an entry's content differs from the stream's");
                FUZZ_CHECK(consume == Consume::read_part || content.size() == expected.size,
                           "an entry's content ends early without a refusal");
            }
        } catch (const EntryPathTooLong&) {
            too_long = true;
            throw;
        }
    });

    if (whole) {
        FUZZ_CHECK(plain.ending == Ending::terminator, "the reader reaches a terminator that the stream lacks");
        FUZZ_CHECK(number == plain.entries.size(), "the reader ends before the stream's terminator");
    } else {
        FUZZ_CHECK(plain.ending != Ending::terminator, "the reader refuses a sound stream");
        FUZZ_CHECK(too_long == (plain.ending == Ending::path_too_long), "a refusal of the wrong kind");
        // Every entry whose header the stream holds was seen before it.
        FUZZ_CHECK(number == plain.entries.size(), "the reader refuses before the place where the stream breaks off");
    }
    return 0;
}
