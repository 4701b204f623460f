"""The launcher's messages as the tests expect them: the one mirror of the
table in base/messages.h (the texts, their streams and exit codes are
described there). Lines end with a newline as the launcher writes them."""
import re

# fail_with_message: standard output, exit code 2.
REGISTER_HANDLER_FAILED = "Error, failed to register signal handler.\n"
DLL_ENTRY_POINT_NOT_FOUND = "Error, DLL entry point not found.\n"
NO_PAYLOAD_HEADER = "Error, couldn't find attached data header.\n"
NO_MEMORY = "Error, couldn't allocate memory.\n"
PAYLOAD_DECODE_FAILED = "Error, couldn't decode attached data.\n"

# fail_with_system_error: standard error, exit code 2, followed by
# " ([Error <code>] <system text>)".
LOAD_DLL_FAILED = "Error, load DLL."
LAUNCH_CHILD_FAILED = "Error, couldn't launch child"
UNPACK_FAILED = "Error, couldn't unpack file to target path."


def open_for_writing_failed(path):
    """fail_to_open_for_writing: standard error, exit code 2."""
    return f"Error, failed to open '{path}' for writing.\n"


def run_base_unusable(base):
    """fail_with_run_base: standard error, exit code 2, followed by the
    system error part."""
    return f"Error, couldn't use '{base}' for run directories"


def template_expansion_failed(template):
    """fail_template_expansion: standard error, then an abnormal end."""
    return f"Error, couldn't runtime expand spec '{template}'.\n"


def system_error_line(text, code=None):
    """The whole line of a system error for text: any code (or the given
    one; group 1), and a system text that is one line without trailing
    blanks."""
    number = r"-?\d+" if code is None else str(code)
    return re.compile("^" + re.escape(text) + r" \(\[Error (" + number + r")\] [^\r\n]*[^\s]\)\n$")


def trace_not_opened(path):
    """warn_trace_not_opened: standard error, followed by the system error
    part; the run goes on."""
    return f"Warning, couldn't open the trace file '{path}'; the run goes on without a trace"


def kept_directory_not_used(kept):
    """warn_kept_directory_not_used: standard error; the run goes on."""
    return (f"Warning, not using the kept directory '{kept}': it is not a folder that only this user owns and may "
            "change; unpacking into a fresh run directory.\n")


def kept_directory_stranger(kept, stranger):
    """warn_kept_directory_stranger: standard error; the run goes on."""
    return (f"Warning, not using the kept directory '{kept}': '{stranger}' in it is not part of the payload and "
            "could change what the application loads; unpacking into a fresh run directory. Remove that file (or "
            "move it into a folder of the application's own) to use the kept directory again.\n")


def kept_directory_not_repaired(kept):
    """warn_kept_directory_not_repaired: standard error, followed by the
    system error part; the run goes on."""
    return f"Warning, couldn't repair the kept directory '{kept}'; unpacking into a fresh run directory"


def user_copy_kept(path, copy):
    """warn_user_copy_kept: standard error; the run goes on."""
    return (f"Warning, '{path}' was changed after it was unpacked; the payload's file takes its place, and the "
            f"changed one is kept as '{copy}'.\n")


def written_files_left(folder):
    """warn_written_files_left: standard error; the run goes on."""
    return f"Warning, files that the application wrote stay in '{folder}', which is no longer used.\n"


# Each text of base/messages.h by its name there, as this mirror has it:
# "%ls" where the launcher puts a path or a template text. What
# fail_with_message writes ends with the newline it adds.
BY_HEADER_NAME = {
    "kRegisterHandlerFailed": REGISTER_HANDLER_FAILED,
    "kDllEntryPointNotFound": DLL_ENTRY_POINT_NOT_FOUND,
    "kNoPayloadHeader": NO_PAYLOAD_HEADER,
    "kNoMemory": NO_MEMORY,
    "kPayloadDecodeFailed": PAYLOAD_DECODE_FAILED,
    "kLoadDllFailed": LOAD_DLL_FAILED,
    "kLaunchChildFailed": LAUNCH_CHILD_FAILED,
    "kUnpackFailed": UNPACK_FAILED,
    "kOpenForWritingFailed": open_for_writing_failed("%ls"),
    "kRunBaseUnusable": run_base_unusable("%ls"),
    "kTemplateExpansionFailed": template_expansion_failed("%ls"),
    "kKeptDirectoryNotUsed": kept_directory_not_used("%ls"),
    "kKeptDirectoryStranger": kept_directory_stranger("%ls", "%ls"),
    "kKeptDirectoryNotRepaired": kept_directory_not_repaired("%ls"),
    "kUserCopyKept": user_copy_kept("%ls", "%ls"),
    "kWrittenFilesLeft": written_files_left("%ls"),
    "kTraceNotOpened": trace_not_opened("%ls"),
}
