// The records of a launcher stub that the packer fills in: where the
// payload blob lies, the version text, the folder for run directories,
// kept mode, what a long start shows, and how the application is started.
// All are exported so the packer finds them through the export table; the
// version text also lets an application module ask the launcher that
// started it for its version.
#include "launcher/progress_options.h"
#include "launcher/start_command.h"
#include "payload/payload_blob.h"
#include "runtime_env/kept_mode.h"
#include "runtime_env/run_base.h"
#include "runtime_env/version_text.h"

extern "C" {
__declspec(dllexport) extern const PayloadLocation tarnwick_payload_location = {
    {'t', 'a', 'r', 'n', 'w', 'i', 'c', 'k', ' ', 'p', 'a', 'y', 'l', 'o', 'a', 'd'}, 0, 0};

// Room for "65535.65535.65535.65535" and its terminator.
__declspec(dllexport) extern const wchar_t tarnwick_version_text[kVersionTextCapacity] = L"";

// Empty: run directories go to "{TEMP}".
__declspec(dllexport) extern const wchar_t tarnwick_run_base[kRunBaseCapacity] = L"";

// Empty: a fresh run directory for every run.
__declspec(dllexport) extern const wchar_t tarnwick_kept_directory[kKeptDirectoryNameCapacity] = L"";
__declspec(dllexport) extern const uint32_t tarnwick_kept_options = 0;
__declspec(dllexport) extern const KeptProgram tarnwick_kept_program = {0, 0};

// 0: nothing is shown however long a start takes.
__declspec(dllexport) extern const uint32_t tarnwick_progress_options = 0;

// Empty: the payload's first entry is a module whose run_code is called.
__declspec(dllexport) extern const wchar_t tarnwick_start_command[kStartCommandCapacity] = L"";
// 0: a console event ends the run.
__declspec(dllexport) extern const uint32_t tarnwick_start_options = 0;
}
