// Unpacking a blob with an index (the multi-frame layout) on several
// threads, parent role: the parent makes the directories from the index
// while W - 1 workers decode their first frames (W: the processors of the
// process's affinity, at most one per frame, kMaxUnpackWorkers, and as many
// as 256 MiB of frame buffers allow), then joins them as worker 0; no file
// is made before every directory is. Each worker takes the next frame,
// decodes it whole into a buffer of its own,
// compare the entry headers the frame holds with the index, and make the
// files whose bytes it holds (the first worker to reach a file makes it)
// and write those bytes into them at their offsets: a file that lies in one
// frame is made, written and closed with one open. Damage ends the process with the decode message, a failed write or
// open with today's messages, all on the calling thread once every worker
// has stopped. After a console event nothing more is written.
#pragma once

#include <cstdint>

constexpr unsigned kMaxUnpackWorkers = 8;

// blob: the payload blob, with an index (payload_has_index).
void unpack_in_parallel(const unsigned char* blob, uint64_t blob_size);

// How many workers unpack_in_parallel uses for frame_count frames.
unsigned unpack_worker_count(unsigned frame_count);
