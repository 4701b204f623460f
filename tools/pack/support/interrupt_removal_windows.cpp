#include "interrupt_removal.h"

#include <windows.h>

#include <string>
#include <vector>

namespace tarnwick::pack {

namespace {

// The console's handler runs on a thread of its own; the lock keeps it from
// the registered names while a hold lives, and it keeps the lock until the
// process has ended, so that no file is moved into place after it.
SRWLOCK lock = SRWLOCK_INIT;
std::vector<std::wstring> files;  // empty: a free slot

// The temporary file is open (FileWriter shares it for deletion): the
// system removes it once the process has ended and its handle is closed.
BOOL WINAPI remove_and_end(DWORD) {
    AcquireSRWLockExclusive(&lock);
    for (const std::wstring& file : files) {
        if (!file.empty()) DeleteFileW(file.c_str());
    }
    return FALSE;  // on to the default handler, which ends the process
}

}  // namespace

InterruptHold::InterruptHold() { AcquireSRWLockExclusive(&lock); }
InterruptHold::~InterruptHold() { ReleaseSRWLockExclusive(&lock); }

int remove_on_interrupt(const std::filesystem::path& file) {
    static const bool installed = SetConsoleCtrlHandler(remove_and_end, TRUE) != 0;
    if (!installed) return -1;
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (files[i].empty()) {
            files[i] = file.native();
            return static_cast<int>(i);
        }
    }
    files.push_back(file.native());
    return static_cast<int>(files.size() - 1);
}

void forget_on_interrupt(int slot) {
    if (slot >= 0) files[static_cast<std::size_t>(slot)].clear();
}

}  // namespace tarnwick::pack
