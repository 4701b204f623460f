"""The placeholders of the launcher's path templates as the tests expect
them: the one mirror of the table that the launcher expands
(runtime_env/path_template.cpp) and the packer checks a run base against
(tools/pack/image/run_base_template.cpp). Names match in any letter case."""

# What a placeholder's value is, and so where a run base may hold it:
STARTS_PATH = "starts_path"  # an absolute folder: only at the start of a run base
WHOLE_PATH = "whole_path"    # the executable's own path, a file: nowhere in a run base
TEXT = "text"                # the same text at every start: anywhere
PER_RUN = "per_run"          # new at every start: nowhere in a run base

PLACEHOLDERS = {
    "TEMP": STARTS_PATH,
    "HOME": STARTS_PATH,
    "CACHE_DIR": STARTS_PATH,
    "PROGRAM_DIR": STARTS_PATH,
    "PROGRAM_BASE": STARTS_PATH,
    "PROGRAM": WHOLE_PATH,
    "VERSION": TEXT,
    "FILE_VERSION": TEXT,
    "PRODUCT_VERSION": TEXT,
    "PID": PER_RUN,
    "RANDOM": PER_RUN,
    "TIME_US": PER_RUN,
    "TIME": PER_RUN,
}


def of_kind(kind):
    """The names of one kind, in the table's order."""
    return [name for name, its in PLACEHOLDERS.items() if its == kind]
