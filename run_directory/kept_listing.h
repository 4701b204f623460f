// The payload's files as a run unpacked them: the list that a first start
// writes into its record and that a repair restores from.
#pragma once

#include "run_directory/kept_record.h"

// Lists the files below `directory` (a full path: a run's own fresh,
// private copy of the payload) with their sizes and times. False when it
// cannot be listed, or holds anything but plain files and folders.
bool list_payload_files(const wchar_t* directory, KeptList& list);
