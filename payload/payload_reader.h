// Reads the entry stream out of the payload blob, strictly front to back.
// Every failure ends the process with the launcher's message (exit code 2),
// an entry path over 1,023 units too.
#pragma once

#include <cstddef>

void payload_open();
void payload_read_exact(void* destination, size_t count);
// The next entry path; empty at the terminator. Valid until the next call.
const wchar_t* payload_read_path();
// After the terminator: decodes to the end of the frame, so that its content
// checksum is checked; ends the process with the decode message when the
// frame does not end or the checksum differs.
void payload_read_to_frame_end();
void payload_close();
