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
