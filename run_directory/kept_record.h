// A kept directory's completion record: a file at its root, written last
// when the directory is complete, that lists each file below it by its
// relative path, size and last-write time (and, when asked, a hash of its
// content). A later start compares the files with it before it trusts the
// directory; the record is also the file whose byte-range lock every run
// using the directory holds.
#pragma once

#include <windows.h>

// The record's name at the directory's root.
inline constexpr wchar_t kKeptRecordName[] = L".tarnwick-kept";

// Walks `directory` (a full path, complete and private to this run) and
// writes its record, with content hashes when `with_content`. False when
// the directory cannot be listed or the record cannot be written (a payload
// entry of the record's own name included); nothing is kept then.
bool write_kept_record(const wchar_t* directory, bool with_content);

// Reads the record through `record` (open for reading) and compares every
// file it lists below `directory` with it: size and last-write time, and
// content when `with_content` (a record without hashes then fails). True
// only when each matches; a malformed record, or a listed path that could
// reach outside the directory, fails.
bool kept_record_matches(HANDLE record, const wchar_t* directory, bool with_content);
