// How far unpacking has come, for a progress window or line that another
// thread draws. Front to back, the blob's compressed bytes decoded so far
// against its size (the decoder reads them as the entries are written).
// With an index, half the bar for the files made and half for the frames
// decoded and written. Written by the unpacking threads, read by any;
// relaxed atomics, since a value a moment old is all a progress bar needs.
#pragma once

#include <cstdint>

// At the start of unpacking: nothing of `total` bytes done; `entries`
// files to make first (0 when the files are made as the stream is read).
void begin_unpack_progress(uint64_t total, uint32_t entries);
// The decoder has now read `done` bytes of the blob (front to back).
void set_unpack_progress(uint64_t done);
// One more piece of `bytes` was decoded and written (a frame).
void add_unpack_progress(uint64_t bytes);
// One more file was made.
void add_unpacked_entry();
// Unpacking is over: everything counts as done.
void end_unpack_progress();

// Done so far, from 0 to 1000.
unsigned unpack_progress_permille();
