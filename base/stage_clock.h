// Stage stamps for the benchmarks. Only a bench build defines
// TARNWICK_STAGE_CLOCK; everywhere else these calls are empty and vanish.
// With it, each process appends one line of performance-counter stamps and
// summed stage times to the file named by TARNWICK_STAGE_REPORT.
#pragma once

#include <cstdint>

enum StageMark {
    kMarkEntry,        // entry point reached
    kMarkExtracted,    // payload closed (parent)
    kMarkCreateBegin,  // right before the child's CreateProcessW
    kMarkCreateEnd,    // right after it returned
    kMarkWaited,       // the child's end seen
    kMarkCleanedUp,    // the run directory removed
    kMarkEntriesMade,  // parallel unpacking: directories made (and, before the workers made them, files)
    kMarkFramesDone,   // parallel unpacking: every worker done
    kMarkCount
};

enum StageTotal {
    kTotalDecode,       // in the decoder
    kTotalWrite,        // in WriteFile
    kTotalFiles,        // creating and closing the files
    kTotalDirectories,  // making directories
    kTotalCount
};

#ifdef TARNWICK_STAGE_CLOCK
void mark_stage(StageMark mark);
int64_t read_stage_clock();
void add_stage_time(StageTotal total, int64_t since);
// Adds a span of clock ticks measured elsewhere (a worker's own sum).
void add_stage_span(StageTotal total, int64_t span);
void write_stage_report();
#else
inline void mark_stage(StageMark) {}
inline int64_t read_stage_clock() { return 0; }
inline void add_stage_time(StageTotal, int64_t) {}
inline void add_stage_span(StageTotal, int64_t) {}
inline void write_stage_report() {}
#endif
