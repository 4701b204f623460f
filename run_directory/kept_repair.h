// Repairing a kept directory in place, from a complete fresh copy of the
// payload: each payload file that is missing or differs is written again
// (one that differs is the user's, and kept beside it first:
// kept_user_copy.h), every other file and folder stays where it is, byte
// for byte, and the record is written anew. It happens only while no run holds the directory
// (its record locked exclusively), and only on what lies where its path
// says (no link is followed).
#pragma once

#include "run_directory/kept_record.h"

#include <windows.h>

// Repairs kept_directory from `source` (the fresh copy, whose files `fresh`
// lists; it stays complete). True with the record open and locked for
// exclusive use turned into a holder's shared lock in `record`; false with
// the reason in `error` (ERROR_LOCK_VIOLATION or ERROR_SHARING_VIOLATION
// while another start holds or takes the directory), the directory's
// record then as it was.
bool repair_kept_directory(KeptList& fresh, const wchar_t* source, HANDLE& record, DWORD& error);
