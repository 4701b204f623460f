#include "launcher/start_signal.h"

#include "base/trace.h"
#include "runtime_env/handoff_env.h"

#include <cstdio>
#include <cstdlib>
#include <cwchar>

namespace {
const char kStartedVariable[] = "ZARVEL_ONEFILE_STARTED";
HANDLE started;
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

void forget_start_signal()
{
    env_set(kStartedVariable, nullptr);
}
