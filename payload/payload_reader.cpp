#include "payload/payload_reader.h"

#include "base/messages.h"
#include "base/reporters.h"
#include "base/stage_clock.h"
#include "payload/payload_blob.h"
#include "payload/unpack_progress.h"

#include <zstd.h>

#include <cstdlib>
#include <cstring>

// The window holds decoded bytes not yet handed out. Between calls the
// output descriptor's size field is *filled* (what the last decoder call
// produced) and its pos field is *read* (how much of that was handed out):
//
//     read <= filled <= kWindowSize
//
// and window[read, filled) are the next bytes of the entry stream. The
// decoder is called only when every decoded byte has been handed out, and
// then always with the whole window. Once the terminator is read, the parent
// goes on calling it until the frame ends: only then has the decoder checked
// the frame's content checksum, and nothing of the application may run
// before that.

namespace {
constexpr size_t kWindowSize = 131072;
constexpr size_t kMagicSize = 3;
constexpr size_t kEntryPathCapacity = 1024;


ZSTD_DCtx* decoder;
ZSTD_inBuffer input;
ZSTD_outBuffer output;  // size: filled, pos: read
bool frame_ended;       // the last decoder call answered 0: frame complete and flushed
bool filled_whole_window;  // by the last decoder call
unsigned char* window;
wchar_t entry_path[kEntryPathCapacity];

// Refills the window with the next decoder output, or ends the process when
// no more can come.
void decode_next()
{
    // A full window may hold back more output even when no input is left.
    if (input.pos >= input.size && !filled_whole_window)
        fail_with_message(kPayloadDecodeFailed);
    ZSTD_outBuffer call_output{window, kWindowSize, 0};
    const size_t input_before = input.pos;
    int64_t decode_start = read_stage_clock();
    size_t result = ZSTD_decompressStream(decoder, &call_output, &input);
    add_stage_time(kTotalDecode, decode_start);
    if (ZSTD_isError(result))
        fail_with_message(kPayloadDecodeFailed);
    // A call that moves nothing would be repeated for ever.
    if (call_output.pos == 0 && input.pos == input_before && result != 0)
        fail_with_message(kPayloadDecodeFailed);
    frame_ended = result == 0;
    filled_whole_window = call_output.pos == kWindowSize;
    set_unpack_progress(input.pos);
    output.size = call_output.pos;
    output.pos = 0;
}
}  // namespace

void payload_open()
{
    const unsigned char* blob = payload_blob_address();
    const unsigned long long blob_size = payload_blob_size();
    if (blob == nullptr || blob_size < kMagicSize || memcmp(blob, "VYX", kMagicSize) != 0)
        fail_with_message(kNoPayloadHeader);
    window = static_cast<unsigned char*>(malloc(kWindowSize));
    if (window == nullptr)
        fail_with_message(kNoMemory);
    decoder = ZSTD_createDCtx();
    if (decoder == nullptr)
        fail_with_message(kNoMemory);
    input = ZSTD_inBuffer{blob + kMagicSize, static_cast<size_t>(blob_size - kMagicSize), 0};
    begin_unpack_progress(input.size);
    output = ZSTD_outBuffer{window, 0, 0};
}

void payload_read_exact(void* destination, size_t count)
{
    auto* to = static_cast<unsigned char*>(destination);
    filled_whole_window = false;  // only a call of this request counts
    for (;;) {
        if (output.pos < output.size) {
            size_t k = output.size - output.pos;
            if (k > count)
                k = count;
            memcpy(to, window + output.pos, k);
            to += k;
            output.pos += k;
            count -= k;
            if (count == 0)
                return;
            continue;
        }
        // The size hint is not used here: the entry stream's terminator, not
        // the frame's end, ends reading.
        decode_next();
    }
}

void payload_read_to_frame_end()
{
    // Bytes after the terminator are no entries: decoded, so that the
    // checksum covers them, and dropped. A frame that breaks off before its
    // end, or whose checksum differs, fails in decode_next.
    for (;;) {
        output.pos = output.size;
        if (frame_ended)
            return;
        decode_next();
    }
}

const wchar_t* payload_read_path()
{
    for (size_t i = 0; i < kEntryPathCapacity; ++i) {
        unsigned char unit[2];
        payload_read_exact(unit, sizeof unit);
        entry_path[i] = static_cast<wchar_t>(unit[0] | (unit[1] << 8));
        if (entry_path[i] == L'\0')
            return entry_path;
    }
    // No payload that the packer makes holds such a path: damage.
    fail_with_message(kPayloadDecodeFailed);
}

void payload_close()
{
    if (decoder != nullptr)
        ZSTD_freeDCtx(decoder);
    decoder = nullptr;
    free(window);
    window = nullptr;
}
