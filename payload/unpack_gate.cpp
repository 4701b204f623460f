#include "payload/unpack_gate.h"

#include "base/run_state.h"

#include <windows.h>

#include <atomic>
#include <cwchar>

namespace {
constexpr int kStopCount = 2;
constexpr uint64_t kStopPermille[kStopCount] = {250, 750};
constexpr DWORD kPollMs = 20;

// Written before the workers start, read-only afterwards.
wchar_t folder[MAX_PATH];
bool gated;
// The stops that are open.
std::atomic<int> stops_passed{0};

bool folder_file(wchar_t* path, const wchar_t* what, int stop)
{
    const int length = swprintf(path, MAX_PATH, L"%ls\\%ls-%d", folder, what, stop + 1);
    return length > 0 && length < MAX_PATH;
}

void wait_at(int stop)
{
    wchar_t held[MAX_PATH];
    wchar_t open[MAX_PATH];
    if (!folder_file(held, L"held", stop) || !folder_file(open, L"open", stop))
        return;
    HANDLE marker = CreateFileW(held, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (marker != INVALID_HANDLE_VALUE)
        CloseHandle(marker);
    while (GetFileAttributesW(open) == INVALID_FILE_ATTRIBUTES && !console_event_seen.load())
        Sleep(kPollMs);
}
}  // namespace

void open_unpack_gate()
{
    const DWORD length = GetEnvironmentVariableW(L"TARNWICK_UNPACK_GATE", folder, MAX_PATH);
    gated = length > 0 && length < MAX_PATH;
    stops_passed.store(0);
}

void pass_unpack_gate(uint64_t done, const std::atomic<uint64_t>& total_bytes)
{
    const uint64_t total = total_bytes.load(std::memory_order_relaxed);
    if (!gated || total == 0)
        return;
    for (int stop = stops_passed.load(); stop < kStopCount; stop = stops_passed.load()) {
        if (done * 1000 < total * kStopPermille[stop])
            return;
        wait_at(stop);
        if (console_event_seen.load())
            return;
        stops_passed.compare_exchange_strong(stop, stop + 1);
    }
}
