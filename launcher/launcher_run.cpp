// The run sequence that both roles execute, top to bottom. The parent
// unpacks the payload into a fresh run directory, starts a second copy of
// this executable, waits for it and removes the directory; that child
// recognises its parent, arrives at the same directory and runs the
// application module.
#include "launcher/launcher_run.h"

#include "base/stage_clock.h"
#include "launcher/child_launch.h"
#include "launcher/child_role.h"
#include "run_directory/clean_up.h"
#include "launcher/messages.h"
#include "launcher/reporters.h"
#include "run_directory/run_marker.h"
#include "launcher/run_copies.h"
#include "launcher/run_state.h"
#include "launcher/session_end.h"
#include "run_directory/stale_runs.h"
#include "payload/extraction.h"
#include "payload/payload_reader.h"
#include "runtime_env/handoff_env.h"
#include "runtime_env/path_template.h"

#include <windows.h>

#include <cstdlib>
#include <cstring>

namespace {
const wchar_t kRunDirectoryTemplate[] = L"{TEMP}\\onefile_{PID}_{TIME_US}_{RANDOM}";

void find_run_directory()
{
    bool expanded = expand_path_template(run_directory, kRunDirectoryTemplate, kRunDirectoryCapacity);
    wchar_t full_path[kRunDirectoryCapacity];
    DWORD length = GetFullPathNameW(run_directory, kRunDirectoryCapacity, full_path, nullptr);
    if (length == 0 || length >= kRunDirectoryCapacity)
        abort();
    memcpy(run_directory, full_path, (length + 1) * sizeof(wchar_t));
    if (!expanded)
        fail_template_expansion(kRunDirectoryTemplate);
}
}  // namespace

int launcher_run(int argc, wchar_t** argv)
{
    // Nothing this process loads comes from the current directory.
    SetDllDirectoryW(L"");

    const bool child = recognise_parent();
    if (!child) {
        reset_handoff_for_parent();
        // Registered before anything is loaded (ADVAPI32, USERENV): the
        // handler ends the process without the loader's lock, which a load
        // holds while the new library's set-up waits for the console's
        // handler lock, held by the event's thread; the system's default
        // handling would need the loader's lock there and wait for good.
        if (!SetConsoleCtrlHandler(console_event_handler, TRUE))
            fail_with_message(kRegisterHandlerFailed);
    }

    find_run_directory();

    if (child) {
        hold_run_marker();
    } else {
        sweep_stale_runs();
        if (gui_entry)
            watch_session_end();
    }

    payload_open();
    // Made before the run directory, and only once there is a payload to
    // unpack into it.
    if (!child) {
        unpacking.store(true);
        create_run_marker();
    }
    run_directory_flag.store(true);

    for (;;) {
        const wchar_t* entry_path = payload_read_path();
        if (entry_path[0] != L'\0')
            build_target_path(run_directory, entry_path);
        // The child stops at the first entry. A payload without any entry
        // leaves the module path empty: loading it fails with the usual
        // message rather than starting yet another child.
        if (child)
            return run_application_module(argc, argv, module_path, run_directory);
        if (entry_path[0] == L'\0') {
            // Nothing runs before the whole frame has been checked.
            payload_read_to_frame_end();
            break;
        }
        extract_entry();
        // After a console event nothing more is unpacked (the entry may be
        // cut short, so the stream is not read on either).
        if (console_event_seen.load())
            break;
    }

    unpacking.store(false);
    payload_close();
    mark_stage(kMarkExtracted);
    publish_launch_details(argv[0]);
    uint32_t exit_code = launch_child();
    // Copies of the launcher that the application started run from the
    // same directory.
    wait_for_run_copies(launched_child_id());
    clean_up_run();
    mark_stage(kMarkCleanedUp);
    wait_for_session_window();
    return static_cast<int>(exit_code);
}
