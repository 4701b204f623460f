#pragma once

#include <filesystem>

namespace tarnwick::pack {

// The packer's temporary output files are removed when it is interrupted:
// by SIGINT, SIGTERM or SIGHUP on Linux (unless the signal is ignored, as
// under nohup), by Ctrl+C, Ctrl+Break or the console's closing on Windows.
// The packer then ends as the signal or the event ends it by default; the
// file at the output path stays as it was.

// While one lives in a thread, an interrupt waits: around the creation of
// a temporary file and its registration, and around its move into place
// (or its removal) and its release, so that an interrupt finds the file
// registered whenever it exists under the temporary name.
class InterruptHold {
public:
    InterruptHold();
    ~InterruptHold();
    InterruptHold(const InterruptHold&) = delete;
    InterruptHold& operator=(const InterruptHold&) = delete;
};

// With a hold: file is removed if an interrupt comes before
// forget_on_interrupt(the returned slot). -1 when nothing more can be
// registered (the file then stays after an interrupt).
int remove_on_interrupt(const std::filesystem::path& file);
void forget_on_interrupt(int slot);

}  // namespace tarnwick::pack
