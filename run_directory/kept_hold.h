// Who uses a kept directory, told by its record (kept_record.h): every
// process that runs from the directory (parent, child, copies) keeps the
// record open without delete sharing and holds a shared byte-range lock on
// it. A start that repairs the directory holds the lock exclusively; one
// that takes an unused directory of another payload apart opens the record
// with delete access, which no holder shares, and locks it exclusively
// too. The share modes keep processes of one system apart, the lock also
// those of another Wine server or session.
#pragma once

#include <windows.h>

// Share mode of a holder: readers and a repairer may open the record too,
// nobody may delete it.
constexpr DWORD kShareForHold = FILE_SHARE_READ | FILE_SHARE_WRITE;

// Writes `directory` "\" the record's name, extended-length, to `out`
// (kKeptPathCapacity units); false when it does not fit.
bool make_record_path(wchar_t* out, const wchar_t* directory);

// Takes the lock on the record, shared or exclusive, without waiting.
bool lock_record(HANDLE record, bool exclusive);
void unlock_record(HANDLE record);

// Opens the directory's record for reading and takes the shared lock,
// waiting a little for a start that holds it exclusively; the record must
// still be the one in that directory once the lock is held (it may have
// been moved or deleted meanwhile). INVALID_HANDLE_VALUE otherwise.
HANDLE hold_record(const wchar_t* directory);

// Turns the exclusive lock on `record` into the shared one of a holder,
// waiting a little for another start that takes it exclusively meanwhile.
bool hold_locked_record(HANDLE record);

// True when `path` is a folder of its own (no link), owned by this user
// and open to nobody else.
bool is_private_folder(const wchar_t* path);
