// Reads the entry stream out of the payload blob, strictly front to back.
// Every failure ends the process with the launcher's message (exit code 2);
// an entry path over 1,023 units ends it through abort().
#pragma once

#include <cstddef>

void payload_open();
void payload_read_exact(void* destination, size_t count);
// The next entry path; empty at the terminator. Valid until the next call.
const wchar_t* payload_read_path();
void payload_close();
