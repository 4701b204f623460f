#include "launcher/console_events.h"

#include "base/run_state.h"
#include "base/trace.h"
#include "launcher/start_command.h"
#include "run_directory/clean_up.h"

#include <atomic>

namespace {
// How long the main thread waits for the handler's end of the process: the
// handler waits up to 5 s for a child being started, as long for the
// unpacking to stop, and the clean-up itself is bounded. Past this the
// main thread ends the process with the same code.
constexpr DWORD kEventEndWaitMs = 30000;

std::atomic<RunStage> current_stage{RunStage::preparing};

// What an event does at each stage. `leave`: Ctrl+C and Ctrl+Break that
// the packer left to the application are its own at this stage, once it
// runs (at the start, the creation under way is waited for to tell); after
// it ended, they are its copies' and the launcher waits for those. Every
// other event, and these before the application runs, end the run:
// end_run_for_event stops the unpacking at its next chunk (and waits for it
// and for a creation under way, 5 s at most each), ends a running
// application after its grace, removes the run directory and its marker,
// and the process ends with STATUS_CONTROL_C_EXIT. The main thread, once it
// sees the event, starts nothing more (stop_if_run_ended_by_event).
struct EventAtStage {
    RunStage stage;
    const char* name;
    bool leave;
    const char* ending;  // what the end of the run does at this stage
};
const EventAtStage kEventAtStage[] = {
    {RunStage::preparing, "preparing", false, "nothing of the run is made yet"},
    {RunStage::unpacking, "unpacking", false, "the unpacking stops, the run directory goes"},
    {RunStage::placing, "placing", false, "a placed or repaired kept folder stays, the rest goes"},
    {RunStage::starting, "starting", true, "the new process is ended, the run directory goes"},
    {RunStage::running, "running", true, "the application gets its grace, then is ended"},
    {RunStage::ending, "ending", true, "the clean-up is finished"},
    {RunStage::in_process, "in process", false, "no handler: the application's own"},
};

const EventAtStage& event_at(RunStage stage)
{
    for (const EventAtStage& row : kEventAtStage)
        if (row.stage == stage)
            return row;
    return kEventAtStage[0];
}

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
bool left_to_the_application(DWORD event, const EventAtStage& at)
{
    if ((event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) || !console_events_to_application() || !at.leave)
        return false;
    wait_for_flag(child_launch_in_progress, false, 5000);
    return application_running.load();
}
}  // namespace

void enter_stage(RunStage stage)
{
    current_stage.store(stage);
}

BOOL WINAPI console_event_handler(DWORD event)
{
    const char* name = event_name(event);
    if (name == nullptr)
        return FALSE;  // not ours: the next handler, or the system's default handling
    const EventAtStage& at = event_at(current_stage.load());
    if (left_to_the_application(event, at)) {
        trace(L"console event: %hs while %hs, left to the application; the launcher waits for it to end", name,
              at.name);
        return TRUE;
    }
    trace(L"console event: %hs while %hs, the run ends: %hs", name, at.name, at.ending);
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
