// Comparing a kept directory's files with its record before anything runs
// from it: each listed file must be a plain file of the listed size and
// last-write time, and with the content check its bytes must hash to the
// listed value. With the content check the files are opened, read and
// hashed on a small pool of threads, each taking the next entry of the
// record's list; the first mismatch stops the others. The answer is the
// one a check of the files one after another in the list's order would
// give.
#pragma once

#include "run_directory/kept_record.h"

#include <cstdint>

// Under Wine each open, first read and close of a file is a call to its
// one server thread, and each thread started costs about as much as
// checking a few dozen small files: beyond four threads the check of many
// small files gets no faster, and a thread is worth it only for
// kFilesPerCheckWorker files or kBytesPerCheckWorker bytes.
constexpr unsigned kMaxCheckWorkers = 4;
constexpr uint32_t kFilesPerCheckWorker = 64;
constexpr uint64_t kBytesPerCheckWorker = 16u << 20;

// Compares every listed file below `directory` with the list: a plain file
// of the listed size and time, and with `with_content` of the listed
// content hash (a list without hashes then fails). A file that another
// process holds open without letting it be read cannot be loaded either
// while it is held: its size and time must match.
bool kept_files_match(const KeptList& list, const wchar_t* directory, bool with_content);

// How many threads kept_files_match uses to check the content of `files`
// files of `bytes` bytes in all: one per kFilesPerCheckWorker files or
// kBytesPerCheckWorker bytes begun, whichever gives more, at most the
// processors of the process's affinity and kMaxCheckWorkers, at least one.
unsigned check_worker_count(uint32_t files, uint64_t bytes);

// The hash that a record lists (XXH64, seed 0) over the content of the
// file at `path`; false when it cannot be read (GetLastError says why).
bool kept_content_hash(const wchar_t* path, uint64_t& hash);
