#include "base/run_state.h"

wchar_t run_directory[kRunDirectoryCapacity];
std::atomic<bool> run_directory_flag{false};
std::atomic<bool> run_directory_made{false};
std::atomic<HANDLE> child_process{nullptr};
std::atomic<bool> console_event_seen{false};
std::atomic<bool> child_launch_in_progress{false};
std::atomic<bool> unpacking{false};
std::atomic<bool> application_running{false};

bool wait_for_flag(const std::atomic<bool>& flag, bool wanted, DWORD limit_ms)
{
    constexpr DWORD kPollMs = 10;
    for (DWORD waited = 0; flag.load() != wanted; waited += kPollMs) {
        if (waited >= limit_ms)
            return false;
        Sleep(kPollMs);
    }
    return true;
}
