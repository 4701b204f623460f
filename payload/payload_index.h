// The multi-frame layout of the payload blob, read in place: the index of
// the entries at its front, the seek table at its end, and the independent
// frames between them. Only the parent reads it, to unpack the frames in
// parallel; the child and a single-frame blob are read front to back.
//
//   "VYX"
//   index frame (skippable, magic 0x184D2A5A):
//     "VYXI", entry count (4), stream size (8), path units (4), padding bytes (4)
//     per entry: content offset (8), size (8), first path unit (4), path units (4)
//     the paths' UTF-16LE units back to back, zero padding,
//     low 32 bits of the XXH64 of everything from "VYXI" on (4)
//   data frames: the entry stream in consecutive pieces, each a zstd frame
//     with its content size and content checksum
//   seek table frame (skippable, seekable format, with checksums): one
//     entry for the index frame, one for each data frame
//   length trailer (no padding: the index frame is padded instead)
#pragma once

#include <cstddef>
#include <cstdint>

// Whether the blob's first frame is the index frame.
bool payload_has_index(const unsigned char* blob, uint64_t blob_size);

// Checks the index, the seek table and the frames' headers against each
// other; every disagreement ends the process with the decode message.
// Afterwards the functions below describe a consistent layout: entries lie
// back to back in the stream, the frames cover it exactly.
void payload_index_open(const unsigned char* blob, uint64_t blob_size);

struct IndexedEntry {
    uint64_t header_offset;   // where the entry's path begins in the stream
    uint64_t content_offset;
    uint64_t size;
    const unsigned char* path_bytes;  // UTF-16LE, path_units units, no terminator
    uint32_t path_units;
};

uint32_t payload_entry_count();
IndexedEntry payload_entry(uint32_t number);
// The entry whose header or content holds stream offset at (the last entry
// for the terminator).
uint32_t payload_entry_at(uint64_t at);
uint64_t payload_stream_size();

struct DataFrame {
    const unsigned char* bytes;
    uint32_t compressed_size;
    uint32_t content_size;
    uint64_t stream_offset;  // of its first content byte
};

uint32_t payload_frame_count();
// The largest content of any frame: what a worker's buffer must hold.
uint32_t payload_largest_frame();
// The frames one after another, from the first: false after the last. Not
// synchronised; the caller serialises.
bool payload_next_frame(DataFrame* frame);
