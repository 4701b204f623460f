#include "payload/payload_reader.h"

#include "launcher/messages.h"
#include "launcher/reporters.h"
#include "launcher/stage_clock.h"
#include "payload/payload_blob.h"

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
// then always with the whole window.

namespace {
constexpr size_t kWindowSize = 131072;
constexpr size_t kMagicSize = 3;
constexpr size_t kEntryPathCapacity = 1024;


ZSTD_DCtx* decoder;
ZSTD_inBuffer input;
ZSTD_outBuffer output;  // size: filled, pos: read
unsigned char* window;
wchar_t entry_path[kEntryPathCapacity];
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
    output = ZSTD_outBuffer{window, 0, 0};
}

void payload_read_exact(void* destination, size_t count)
{
    auto* to = static_cast<unsigned char*>(destination);
    bool filled_whole_window = false;  // by the last decoder call of this request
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
        // A full window may hold back more output even when no input is left.
        if (input.pos >= input.size && !filled_whole_window)
            fail_with_message(kPayloadDecodeFailed);
        ZSTD_outBuffer call_output{window, kWindowSize, 0};
        int64_t decode_start = read_stage_clock();
        size_t result = ZSTD_decompressStream(decoder, &call_output, &input);
        add_stage_time(kTotalDecode, decode_start);
        if (ZSTD_isError(result))
            fail_with_message(kPayloadDecodeFailed);
        // The size hint is not used: the entry stream's terminator, not the
        // frame's end, ends reading.
        filled_whole_window = call_output.pos == kWindowSize;
        output.size = call_output.pos;
        output.pos = 0;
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
    abort();
}

void payload_close()
{
    if (decoder != nullptr)
        ZSTD_freeDCtx(decoder);
    decoder = nullptr;
    free(window);
    window = nullptr;
}
