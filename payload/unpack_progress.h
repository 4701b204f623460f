// How far unpacking has come, for a progress window or line that another
// thread draws: the blob's compressed bytes decoded and written so far
// against its size (front to back, the decoder reads them as the entries
// are written; with an index, frame by frame, whose files the workers make
// as they reach them). Written by the unpacking threads, read by any;
// relaxed atomics, since a value a moment old is all a progress bar needs.
#pragma once

#include <cstdint>

// At the start of unpacking: nothing of `total` bytes done.
void begin_unpack_progress(uint64_t total);
// The decoder has now read `done` bytes of the blob (front to back).
void set_unpack_progress(uint64_t done);
// One more piece of `bytes` was decoded and written (a frame).
void add_unpack_progress(uint64_t bytes);
// Unpacking is over: everything counts as done.
void end_unpack_progress();

// Done so far, from 0 to 1000.
unsigned unpack_progress_permille();
