#include "launcher/run_state.h"

wchar_t run_directory[kRunDirectoryCapacity];
std::atomic<bool> run_directory_flag{false};
std::atomic<HANDLE> child_process{nullptr};
std::atomic<bool> console_event_seen{false};
std::atomic<bool> child_launch_in_progress{false};
