// The run sequence, one function per role, each read top to bottom: the
// parent (run_as_parent) unpacks the payload into a fresh run directory,
// starts a second copy of this executable, waits for it and removes the
// directory; that child (run_as_child) recognises its parent, arrives at
// the same directory and runs the application module. The parent's run is
// a row of named stages; its kind (per-run, kept first start, repair,
// later kept start) is decided once, and a later kept start of a module
// runs the application in the parent's own process.
#include "launcher/launcher_run.h"

#include "base/extended_path.h"
#include "base/fixed_buffer.h"
#include "base/messages.h"
#include "base/reporters.h"
#include "base/run_state.h"
#include "base/stage_clock.h"
#include "base/trace.h"
#include "launcher/child_launch.h"
#include "launcher/child_role.h"
#include "launcher/console_events.h"
#include "launcher/progress_line.h"
#include "launcher/run_copies.h"
#include "launcher/session_end.h"
#include "launcher/start_command.h"
#include "launcher/start_signal.h"
#include "payload/directory_creation.h"
#include "payload/extraction.h"
#include "payload/parallel_unpack.h"
#include "payload/payload_blob.h"
#include "payload/payload_index.h"
#include "payload/payload_reader.h"
#include "payload/target_path.h"
#include "payload/unpack_progress.h"
#include "run_directory/clean_up.h"
#include "run_directory/kept_directory.h"
#include "run_directory/run_marker.h"
#include "run_directory/stale_runs.h"
#include "run_directory/tree_removal.h"
#include "runtime_env/ansi_safe_path.h"
#include "runtime_env/handoff_env.h"
#include "runtime_env/kept_mode.h"
#include "runtime_env/path_template.h"
#include "runtime_env/run_base.h"
#include "runtime_env/version_text.h"

#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <cwchar>

namespace {
// How often a first start unpacks and places its folder when each placed
// one is taken away before the start holds it (another payload's start
// taking it apart as unused); afterwards the run stays in its own copy.
constexpr int kPlacementAttempts = 3;

// The run directory's own name, inside the run base.
const wchar_t kRunDirectoryName[] = L"\\onefile_{PID}_{TIME_US}_{RANDOM}";
wchar_t run_directory_template[kRunBaseCapacity + sizeof kRunDirectoryName / sizeof(wchar_t)];

// A drive's root or a UNC share: nothing taken from the current directory.
bool is_absolute(const wchar_t* path)
{
    const bool drive = ((path[0] >= L'A' && path[0] <= L'Z') || (path[0] >= L'a' && path[0] <= L'z')) &&
                       path[1] == L':' && path[2] == L'\\';
    return drive || (path[0] == L'\\' && path[1] == L'\\');
}

// The run base: the run directory up to its last backslash ("C:\" for a
// drive's root).
void run_base_of(const wchar_t* directory, wchar_t* base)
{
    copy_bounded(base, kRunDirectoryCapacity, directory);
    wchar_t* last = wcsrchr(base, L'\\');
    if (last != nullptr)
        last[(last - base == 2 && base[1] == L':') ? 1 : 0] = L'\0';
}

void find_run_directory()
{
    // A chosen base that names the program's folder means the folder the
    // executable lies in, however it was started: argv[0] may be a bare
    // name found on the PATH, and the child, whose argv[0] is this module's
    // file name, must arrive at the same base.
    static wchar_t module_path_for_base[kRunDirectoryCapacity];
    if (tarnwick_run_base[0] != L'\0') {
        const DWORD length = GetModuleFileNameW(nullptr, module_path_for_base, kRunDirectoryCapacity);
        if (length == 0 || length >= kRunDirectoryCapacity)
            abort();
        set_program_path(module_path_for_base);
    }
    copy_bounded(run_directory_template, sizeof run_directory_template / sizeof(wchar_t), run_base_template());
    // Kept mode's default base: a folder of the program's own in the cache.
    if (kept_mode() && tarnwick_run_base[0] == L'\0') {
        copy_bounded(run_directory_template, sizeof run_directory_template / sizeof(wchar_t), L"{CACHE_DIR}\\");
        wchar_t program[kKeptDirectoryNameCapacity];
        kept_program_name(program, kKeptDirectoryNameCapacity);
        append_bounded(run_directory_template, sizeof run_directory_template / sizeof(wchar_t), program);
    }
    append_bounded(run_directory_template, sizeof run_directory_template / sizeof(wchar_t), kRunDirectoryName);
    bool expanded = expand_path_template(run_directory, run_directory_template, kRunDirectoryCapacity);
    trace(L"run directory: template \"%ls\" gives \"%ls\"%hs", run_directory_template, run_directory,
          expanded ? "" : " (cut short: the expansion failed)");
    // A chosen base must name its folder whatever its placeholders gave:
    // never one under the current directory.
    if (expanded && tarnwick_run_base[0] != L'\0' && !is_absolute(run_directory)) {
        wchar_t base[kRunDirectoryCapacity];
        run_base_of(run_directory, base);
        fail_with_run_base(base, ERROR_BAD_PATHNAME);
    }
    // A chosen base, or kept mode's in the cache, that cannot be expanded
    // is named at once: it may have given nothing, which has no full path.
    if (!expanded && (tarnwick_run_base[0] != L'\0' || kept_mode()))
        fail_template_expansion(run_directory_template);
    wchar_t full_path[kRunDirectoryCapacity];
    DWORD length = GetFullPathNameW(run_directory, kRunDirectoryCapacity, full_path, nullptr);
    if (length == 0 || length >= kRunDirectoryCapacity)
        abort();
    memcpy(run_directory, full_path, (length + 1) * sizeof(wchar_t));
    make_ansi_safe(run_directory, kRunDirectoryCapacity);
    if (!expanded)
        fail_template_expansion(run_directory_template);
}

// The run base, made if need be, must be a folder before anything is made
// in it; when it is not, nothing of this run exists yet. A base that could
// not be made is reported with the reason its creation gave.
void require_run_base()
{
    wchar_t base[kRunDirectoryCapacity];
    run_base_of(run_directory, base);
    const DWORD attributes = GetFileAttributesW(base);
    trace(L"run base %ls: %hs", base,
          attributes == INVALID_FILE_ATTRIBUTES ? "cannot be made"
          : (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? "a folder" : "not a folder");
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD error = GetLastError();
        fail_with_run_base(base, directory_creation_error() != 0 ? directory_creation_error() : error);
    }
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
        fail_with_run_base(base, ERROR_DIRECTORY);
}

// Every entry into the run directory: a blob with an index by frames on
// several threads, any other front to back. Nothing runs before every frame
// has been checked.
void unpack_payload()
{
    if (payload_has_index(payload_blob_address(), payload_blob_size())) {
        unpack_in_parallel(payload_blob_address(), payload_blob_size());
        return;
    }
    trace(L"unpacking: one frame, front to back");
    extract_front_to_back(run_directory);
}

// Unpacking once more into the same run directory, after the folder that
// this start had unpacked and placed as the kept directory was taken away.
void unpack_again()
{
    payload_close();
    payload_open();
    forget_directories_below(run_directory);
}

// What the trace says of the launcher and its payload, at the start.
void trace_launcher()
{
    if (!tracing())
        return;
    wchar_t module_name[kRunDirectoryCapacity];
    const DWORD length = GetModuleFileNameW(nullptr, module_name, kRunDirectoryCapacity);
    trace(L"launcher %ls, %hs, version %ls", length > 0 && length < kRunDirectoryCapacity ? module_name : L"?",
          gui_entry ? "GUI" : "console", tarnwick_version_text);
    const bool indexed = payload_has_index(payload_blob_address(), payload_blob_size());
    trace(L"payload: %llu bytes, XXH64 %016llx, %hs", static_cast<unsigned long long>(payload_blob_size()),
          static_cast<unsigned long long>(payload_blob_hash()),
          indexed ? "independent frames with an index" : "one frame");
    if (kept_mode())
        trace(L"kept mode: %ls%hs", kept_directory_name(), kept_check_content() ? ", content checked" : "");
}

// The application module in run_directory: the payload's first entry,
// whose path alone is read. A payload without any entry leaves the module
// path empty: loading it fails with the usual message rather than starting
// yet another child.
void find_application_module()
{
    payload_open();
    const wchar_t* entry_path = payload_read_path();
    if (entry_path[0] != L'\0') {
        refuse_unacceptable_path(entry_path);
        build_target_path(run_directory, entry_path);
    }
}

// What this start does, decided once the run directory is known and the
// kept folder (in kept mode) has been looked at.
enum class StartKind {
    per_run,      // a fresh run directory, removed at the end (also kept mode
                  // with a kept folder it cannot trust: warned)
    kept_first,   // no kept folder yet: unpacked, then placed as the kept one
    kept_repair,  // a kept folder that does not match: unpacked, then
                  // repaired from the fresh copy
    kept_later,   // the kept folder checked and held: nothing is unpacked
};

const char* start_kind_name(StartKind kind)
{
    switch (kind) {
    case StartKind::per_run:
        return "per-run start";
    case StartKind::kept_first:
        return "kept first start";
    case StartKind::kept_repair:
        return "kept start with a repair";
    case StartKind::kept_later:
        return "later kept start";
    }
    return "?";
}

// The parent's first steps, before anything is loaded: its role in the
// trace and the environment, what the reporters run before a message and
// before a failure's end, and the console handler.
void begin_parent()
{
    set_trace_role("parent");
    // What every message and every failure's end run first: the line is
    // cleared, and once unpacking has begun what this run made goes.
    set_before_message(clear_progress_line);
    set_before_failure_exit(clean_up_after_failure);
    reset_handoff_for_parent();
    forget_start_signal();
    // Registered before anything is loaded (USER32 for a window or a box):
    // the handler ends the process without the loader's lock, which a load
    // holds while the new library's set-up waits for the console's handler
    // lock, held by the event's thread; the system's default handling
    // would need the loader's lock there and wait for good.
    if (!SetConsoleCtrlHandler(console_event_handler, TRUE))
        fail_with_message(kRegisterHandlerFailed);
}

// Kept mode: the kept folder beside the run directory, checked (and, when
// it is ready, held). Decides the start's kind.
StartKind take_kept_directory_or_prepare_fresh()
{
    if (!kept_mode())
        return StartKind::per_run;
    find_kept_directory();
    switch (use_kept_directory()) {
    case KeptState::ready:
        return StartKind::kept_later;
    case KeptState::missing:
        return StartKind::kept_first;
    case KeptState::unusable:
        return StartKind::kept_repair;
    case KeptState::untrusted:
        break;
    }
    return StartKind::per_run;
}

// Made before the run directory, and only once there is a payload to
// unpack into it.
void prepare_run_directory()
{
    unpacking.store(true);
    // The folders above first: a run directory never exists without its
    // marker.
    ensure_parent_directory(run_directory);
    if (tarnwick_run_base[0] != L'\0' || kept_mode())
        require_run_base();
    create_run_marker();
    // The child never cleans up.
    run_directory_flag.store(true);
}

// The payload into the fresh run directory, with the progress line.
void unpack(ULONGLONG unpack_start)
{
    unpack_payload();
    end_unpack_progress();
    trace(L"unpacked in %llu ms%hs", GetTickCount64() - unpack_start,
          console_event_seen.load() ? ", cut short by a console event" : "");
}

// A first start (or a repair) makes this run's complete directory the kept
// one, unpacking once more when the folder it placed was taken away before
// it held it; the unpacking flag keeps a console event's clean-up waiting
// until the rename is done or not. The folder the run goes on in: the kept
// one, or the run directory when it could not be kept.
const wchar_t* place(StartKind kind, ULONGLONG unpack_start)
{
    if (kind == StartKind::per_run)
        return run_directory;
    enter_stage(RunStage::placing);
    for (int placement = 1; placement <= kPlacementAttempts && !console_event_seen.load(); ++placement) {
        const KeptOutcome outcome = keep_run_directory();
        if (outcome == KeptOutcome::kept)
            return kept_directory;
        if (outcome == KeptOutcome::per_run)
            break;
        unpack_again();
        enter_stage(RunStage::unpacking);
        unpack(unpack_start);
        enter_stage(RunStage::placing);
    }
    return run_directory;
}

// Everything that unpacks: the run directory made, the payload written into
// it and, in kept mode, placed. The folder the run goes on in.
const wchar_t* unpack_and_place(StartKind kind)
{
    enter_stage(RunStage::unpacking);
    payload_open();
    prepare_run_directory();
    const ULONGLONG unpack_start = GetTickCount64();
    if (!gui_entry)
        start_progress_line();
    unpack(unpack_start);
    const wchar_t* folder = place(kind, unpack_start);
    clear_progress_line();
    unpacking.store(false);
    payload_close();
    return folder;
}

// The application's process (the child, or the packed program), and the
// copies of the launcher that it started. Its exit code.
uint32_t start_application_and_wait(const wchar_t* folder)
{
    trace(L"running from %ls", folder);
    enter_stage(RunStage::starting);
    if (program_start())
        return launch_program(folder);
    publish_start_signal();
    const uint32_t exit_code = launch_child();
    enter_stage(RunStage::ending);
    // Copies of the launcher that the application started run from the
    // same directory.
    wait_for_run_copies(launched_child_id());
    return exit_code;
}

// A later kept start of a module: nothing is removed at its end, so
// nothing needs a parent once the kept folder is checked and held. This
// process becomes the application's, as the child would be: the console
// handler goes (the events are the application's, as for the program
// started directly), the hand-off values are those a child sees (a copy of
// the launcher that the application starts is that child, and finds the
// kept folder), and the module runs from the kept folder, called with the
// arguments the child would get: the launcher's own file name first.
int run_application_here(int argc, wchar_t** argv)
{
    enter_stage(RunStage::in_process);
    SetConsoleCtrlHandler(console_event_handler, FALSE);
    trace(L"the application runs in this process");
    stop_if_run_ended_by_event();
    copy_bounded(run_directory, kRunDirectoryCapacity, kept_directory);
    find_application_module();
    static wchar_t own_name[kRunDirectoryCapacity];
    const DWORD length = GetModuleFileNameW(nullptr, own_name, kRunDirectoryCapacity);
    if (length == 0 || length >= kRunDirectoryCapacity)
        abort();
    argv[0] = own_name;
    return run_application_module(argc, argv, module_path, run_directory);
}

// The parent, stage by stage: the run directory found and stale runs swept;
// the kept folder taken, or a fresh run directory unpacked (and in kept
// mode placed); the application started and waited for; the run directory
// removed. A later kept start of a module goes on as the application
// itself. What a console event does at each stage: console_events.cpp.
int run_as_parent(int argc, wchar_t** argv)
{
    enter_stage(RunStage::preparing);
    begin_parent();
    trace_launcher();
    find_run_directory();
    sweep_stale_runs();
    const StartKind kind = take_kept_directory_or_prepare_fresh();
    trace(L"%hs", start_kind_name(kind));
    publish_launch_details(argv[0]);
    const bool in_process = kind == StartKind::kept_later && !program_start();
    if (gui_entry && !in_process)
        watch_session_end();
    const wchar_t* folder = kind == StartKind::kept_later ? kept_directory : unpack_and_place(kind);
    // Nothing starts once a console event has cut the unpacking short.
    stop_if_run_ended_by_event();
    if (folder == kept_directory)
        prune_kept_directories();
    mark_stage(kMarkExtracted);
    if (in_process)
        return run_application_here(argc, argv);
    const uint32_t exit_code = start_application_and_wait(folder);
    enter_stage(RunStage::ending);
    clean_up_run_at_end();
    mark_stage(kMarkCleanedUp);
    wait_for_session_window();
    trace(L"exit code %lu", static_cast<unsigned long>(exit_code));
    return static_cast<int>(exit_code);
}

// The child: arrives at the parent's run directory (or the kept one),
// reads only the first entry's path and runs the application module.
int run_as_child(int argc, wchar_t** argv)
{
    find_run_directory();
    // A run from the kept directory holds that; a per-run run its marker.
    if (!kept_mode() || !join_kept_directory())
        hold_run_marker();
    find_application_module();
    return run_application_module(argc, argv, module_path, run_directory);
}
}  // namespace

bool gui_entry;

int launcher_run(int argc, wchar_t** argv)
{
    // Nothing this process loads comes from the current directory.
    SetDllDirectoryW(L"");
    trace_start();
    const bool child = recognise_parent();
    return child ? run_as_child(argc, argv) : run_as_parent(argc, argv);
}
