// Every message of the launcher, in one table. Each is one line beginning
// "Error, " (or "Warning, " for the one that lets the run go on); the
// reporters in reporters.h write them.
//
//   text                      reporter                  stream  end
//   kRegisterHandlerFailed    fail_with_message         stdout  exit 2
//   kDllEntryPointNotFound    fail_with_message         stdout  exit 2
//   kNoPayloadHeader          fail_with_message         stdout  exit 2
//   kNoMemory                 fail_with_message         stdout  exit 2
//   kPayloadDecodeFailed      fail_with_message         stdout  exit 2
//   kLoadDllFailed            fail_with_system_error    stderr  exit 2
//   kLaunchChildFailed        fail_with_system_error    stderr  exit 2
//   kUnpackFailed             fail_with_system_error    stderr  exit 2
//   kOpenForWritingFailed     fail_to_open_for_writing  stderr  exit 2
//   kRunBaseUnusable          fail_with_run_base        stderr  exit 2
//   kTemplateExpansionFailed  fail_template_expansion   stderr  abort (exit 3)
//   kKeptDirectoryNotUsed     warn_kept_directory_not_used  stderr  the run goes on
//   kKeptDirectoryStranger    warn_kept_directory_stranger  stderr  the run goes on
//   kKeptDirectoryNotRepaired warn_kept_directory_not_repaired stderr  the run goes on
//   kWrittenFilesLeft         warn_written_files_left   stderr  the run goes on
//   kTraceNotOpened           warn_trace_not_opened     stderr  the run goes on, untraced
//   kUserCopyKept             warn_user_copy_kept       stderr  the run goes on
//
// fail_with_system_error adds " ([Error <code>] <system text>)" to its text;
// the formats take a path or a template text for their %ls; the run base's
// the kept directory's repair and the trace file are followed by the same system error
// part.
#pragma once

inline constexpr char kRegisterHandlerFailed[] = "Error, failed to register signal handler.";
inline constexpr char kDllEntryPointNotFound[] = "Error, DLL entry point not found.";
inline constexpr char kNoPayloadHeader[] = "Error, couldn't find attached data header.";
inline constexpr char kNoMemory[] = "Error, couldn't allocate memory.";
inline constexpr char kPayloadDecodeFailed[] = "Error, couldn't decode attached data.";
inline constexpr char kLoadDllFailed[] = "Error, load DLL.";
inline constexpr char kLaunchChildFailed[] = "Error, couldn't launch child";
inline constexpr char kUnpackFailed[] = "Error, couldn't unpack file to target path.";
inline constexpr char kOpenForWritingFailed[] = "Error, failed to open '%ls' for writing.\n";
inline constexpr char kRunBaseUnusable[] = "Error, couldn't use '%ls' for run directories";
inline constexpr char kTemplateExpansionFailed[] = "Error, couldn't runtime expand spec '%ls'.\n";
inline constexpr char kKeptDirectoryNotUsed[] =
    "Warning, not using the kept directory '%ls': it is not a folder that only this user owns and may change; "
    "unpacking into a fresh run directory.\n";
inline constexpr char kKeptDirectoryStranger[] =
    "Warning, not using the kept directory '%ls': '%ls' in it is not part of the payload and could change what the "
    "application loads; unpacking into a fresh run directory. Remove that file (or move it into a folder of the "
    "application's own) to use the kept directory again.\n";
inline constexpr char kKeptDirectoryNotRepaired[] =
    "Warning, couldn't repair the kept directory '%ls'; unpacking into a fresh run directory";
inline constexpr char kUserCopyKept[] =
    "Warning, '%ls' was changed after it was unpacked; the payload's file takes its place, and the changed one is "
    "kept as '%ls'.\n";
inline constexpr char kWrittenFilesLeft[] =
    "Warning, files that the application wrote stay in '%ls', which is no longer used.\n";
inline constexpr char kTraceNotOpened[] = "Warning, couldn't open the trace file '%ls'; the run goes on without a trace";
