#include "run_directory/clean_up.h"

#include "base/run_state.h"
#include "base/trace.h"
#include "payload/extraction.h"
#include "run_directory/run_marker.h"
#include "run_directory/tree_removal.h"

namespace {
constexpr DWORD kChildGraceMs = 5000;

// Clean-ups under way, on any thread.
std::atomic<int> clean_ups_running{0};
std::atomic<bool> failure_clean_up_started{false};

// helpers: threads to start for the removal's files (never on a console
// event's thread: see remove_directory_tree).
void remove_run(unsigned helpers)
{
    HANDLE child = child_process.exchange(nullptr);
    if (child != nullptr) {
        // The child shares the console and saw the event too: it gets this
        // long to end by itself. The handle is not closed here, since the
        // main thread may still be waiting on it.
        if (WaitForSingleObject(child, kChildGraceMs) != WAIT_OBJECT_0)
            TerminateProcess(child, 0);
    }
    if (!run_directory_flag.load())
        return;
    // The marker goes last: a directory that stays keeps it, so that a
    // later run can remove both once this process is gone.
    if (run_directory_made.load() && !remove_directory_tree_patiently(run_directory, helpers)) {
        trace(L"clean-up: %ls stays (something in it is held open), with its marker, for a later sweep",
              run_directory);
        return;
    }
    if (run_directory_made.load())
        trace(L"clean-up: %ls removed", run_directory);
    release_run_marker();
}

void clean_up_run_with(unsigned helpers)
{
    clean_ups_running.fetch_add(1);
    remove_run(helpers);
    clean_ups_running.fetch_sub(1);
    // The process may end as soon as one clean-up returns (the handler's
    // return, the main thread's exit): one that runs on another thread and
    // may hold the marker half released must finish first.
    for (DWORD waited = 0; clean_ups_running.load() > 0 && waited < kChildGraceMs; waited += 10)
        Sleep(10);
}
}  // namespace

void end_run_for_event()
{
    console_event_seen.store(true);
    // A child being started is in child_process, or ended, once the main
    // thread clears the flag; unpacking stops at the next chunk, so that
    // nothing is written after the removal. Bounded: a start that never
    // returns must not keep the process from ending.
    wait_for_flag(child_launch_in_progress, false, kChildGraceMs);
    wait_for_flag(unpacking, false, kChildGraceMs);
    clean_up_run();
}

void clean_up_after_failure()
{
    if (!run_directory_flag.load() || failure_clean_up_started.exchange(true))
        return;
    // The failing main thread writes and starts nothing more: a handler
    // that waits for either may go ahead at once.
    close_entry_file();
    unpacking.store(false);
    child_launch_in_progress.store(false);
    clean_up_run();
}

void clean_up_run()
{
    clean_up_run_with(0);
}

void clean_up_run_at_end()
{
    clean_up_run_with(removal_helper_count());
}
