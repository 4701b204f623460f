#include "launcher/start_signal.h"

#include "base/system_library.h"
#include "base/trace.h"
#include "runtime_env/handoff_env.h"

#include <cstdio>
#include <cstdlib>
#include <cwchar>

namespace {
HANDLE started;
// A program that is not ready for input after this long gets the screen
// to itself all the same.
constexpr DWORD kReadyForInputMs = 10000;
}  // namespace

HANDLE make_start_signal()
{
    if (started != nullptr)
        return started;
    SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
    started = CreateEventW(&inherited, TRUE, FALSE, nullptr);
    return started;
}

void publish_start_signal()
{
    if (started == nullptr)
        return;
    wchar_t value[32];
    swprintf(value, sizeof value / sizeof value[0], L"%llu",
             static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(started)));
    env_set(kStartedVariable, value);
}

void signal_start()
{
    wchar_t* value = env_get(kStartedVariable);
    if (value == nullptr)
        return;
    env_set(kStartedVariable, nullptr);
    unsigned long long handle = 0;
    const bool whole = parse_handoff_number(value, ~0ull, handle);
    free(value);
    if (!whole || handle == 0)
        return;
    // Only the parent's value reaches here (a parent drops an inherited
    // one). The handle stays open: a value that named anything else would
    // not be closed by mistake.
    const BOOL set = SetEvent(reinterpret_cast<HANDLE>(static_cast<uintptr_t>(handle)));
    trace(L"told the parent that the application begins%hs", set ? "" : ": the event could not be set");
}

void signal_start_when_ready_for_input(HANDLE program)
{
    if (started == nullptr)
        return;
    // USER32 only here: the progress window's thread has it loaded already
    // once the window is up.
    auto wait_for_input_idle = system_function<decltype(&WaitForInputIdle)>(L"user32.dll", "WaitForInputIdle");
    const DWORD waited = wait_for_input_idle != nullptr ? wait_for_input_idle(program, kReadyForInputMs) : WAIT_FAILED;
    SetEvent(started);
    trace(L"the program %hs", waited == 0              ? "is ready for input"
                              : waited == WAIT_TIMEOUT ? "was not ready for input in time"
                                                       : "has no input to wait for");
}

void forget_start_signal()
{
    env_set(kStartedVariable, nullptr);
}
