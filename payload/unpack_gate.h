// Stops in the unpacking, for tests that must catch a start while it
// unpacks. Only the tests' gated launcher stubs define TARNWICK_UNPACK_GATE;
// everywhere else these calls are empty and vanish. With it, and TARNWICK_UNPACK_GATE naming a
// folder, unpacking stops at a quarter and at three quarters of the blob's
// bytes: the first thread to get to stop N makes "held-N" in that folder,
// and every thread that gets there waits until "open-N" exists there (or a
// console event or the end of the session ends the run). A start then lasts
// as long as its test needs, on a fast machine as on a loaded one.
#pragma once

#include <atomic>
#include <cstdint>

#ifdef TARNWICK_UNPACK_GATE
// Reads the variable; at the start of unpacking, before any worker runs.
void open_unpack_gate();
// `done` of `total` bytes unpacked: waits at a stop that this reaches.
void pass_unpack_gate(uint64_t done, const std::atomic<uint64_t>& total);
#else
inline void open_unpack_gate() {}
inline void pass_unpack_gate(uint64_t, const std::atomic<uint64_t>&) {}
#endif
