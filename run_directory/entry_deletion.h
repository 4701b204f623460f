// Deleting an entry through a handle that was opened, without following a
// link, with DELETE, FILE_READ_ATTRIBUTES and FILE_WRITE_ATTRIBUTES: what
// was checked through the handle is what goes.
#pragma once

#include <windows.h>

// Sets the entry's attributes through the handle (FILE_WRITE_ATTRIBUTES);
// none at all is "normal". Times are left as they are.
bool set_entry_attributes(HANDLE handle, DWORD attributes);

// Marks the entry for deletion and closes the handle: the entry goes with
// the last handle (a directory only when it is empty). A read-only entry
// is made writable first; a file with other names (hard links), or one
// that could not be marked, keeps its attribute. True when the mark was set.
bool delete_entry_and_close(HANDLE handle, const BY_HANDLE_FILE_INFORMATION& info);
