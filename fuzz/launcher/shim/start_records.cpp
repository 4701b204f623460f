// The stub's start records, writable here: a harness fills them in as the
// packer would. Defined where launcher/start_command.h's read-only
// declarations are not seen, so that no code here takes them for constants.
#include "start_records.h"

extern "C" {
wchar_t tarnwick_start_command[8192];
std::uint32_t tarnwick_start_options;
}

wchar_t* writable_start_command()
{
    return tarnwick_start_command;
}
