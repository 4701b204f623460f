#include "launcher/console_events.h"

#include "base/run_state.h"
#include "base/trace.h"
#include "launcher/start_command.h"
#include "run_directory/clean_up.h"

namespace {
// How long the main thread waits for the handler's end of the process: the
// handler waits up to 5 s for a child being started, as long for the
// unpacking to stop, and the clean-up itself is bounded. Past this the
// main thread ends the process with the same code.
constexpr DWORD kEventEndWaitMs = 30000;

const char* event_name(DWORD event)
{
    switch (event) {
    case CTRL_C_EVENT:
        return "Ctrl+C";
    case CTRL_BREAK_EVENT:
        return "Ctrl+Break";
    case CTRL_CLOSE_EVENT:
        return "the console closed";
    case CTRL_LOGOFF_EVENT:
        return "logoff";
    case CTRL_SHUTDOWN_EVENT:
        return "shutdown";
    default:
        return nullptr;
    }
}

// Ctrl+C and Ctrl+Break that the packer left to a running application:
// an application being started is waited for, and one that came up is
// left the event. Before it runs, the event ends the run.
bool left_to_the_application(DWORD event)
{
    if ((event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) || !console_events_to_application())
        return false;
    wait_for_flag(child_launch_in_progress, false, 5000);
    return application_running.load();
}
}  // namespace

BOOL WINAPI console_event_handler(DWORD event)
{
    const char* name = event_name(event);
    if (name == nullptr)
        return FALSE;  // not ours: the next handler, or the system's default handling
    if (left_to_the_application(event)) {
        trace(L"console event: %hs, left to the application; the launcher waits for it to end", name);
        return TRUE;
    }
    trace(L"console event: %hs, the run ends%hs", name,
          application_running.load() ? " (the application gets its grace, then is ended)" : "");
    end_run_for_event();
    trace(L"exit code %lu (a console event)", static_cast<unsigned long>(STATUS_CONTROL_C_EXIT));
    // Ended here, with the code the system's default handling gives, rather
    // than by that handling: it ends the process through the loader, whose
    // lock the main thread may hold while a library it loads registers a
    // handler of its own and so waits for the console's handler lock, which
    // this thread holds. Ending the process needs no lock of the process's
    // own.
    TerminateProcess(GetCurrentProcess(), STATUS_CONTROL_C_EXIT);
    return FALSE;
}

void stop_if_run_ended_by_event()
{
    if (!console_event_seen.load())
        return;
    trace(L"the run was ended by a console event: nothing more is started");
    // The handler (or the end of the session) cleans up and the process
    // ends; this thread only keeps the run from going on meanwhile.
    Sleep(kEventEndWaitMs);
    TerminateProcess(GetCurrentProcess(), STATUS_CONTROL_C_EXIT);
}
