// Writing the payload entries into the run directory (parent role).
#pragma once

// A path that could reach outside the run directory is damage, refused
// before anything is made for it: ends the process with the decode message.
void refuse_unacceptable_path(const wchar_t* entry_path);

// Every entry of a payload read front to back (payload_open first) into
// `directory`, then the rest of its frame, so that the frame's checksum is
// checked before anything runs. After a console event it stops early.
// Ends the process on failure. Parent role.
void extract_front_to_back(const wchar_t* directory);

// Closes the file that extract_entry is writing, if any: a failure while
// it is open would otherwise keep it, and so the run directory, from being
// removed. Main thread.
void close_entry_file();
