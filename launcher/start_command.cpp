#include "launcher/start_command.h"

#include <cwchar>

namespace {
const wchar_t* record_end()
{
    return tarnwick_start_command + kStartCommandCapacity;
}

// The string after the one at `at`, or null at the record's end.
const wchar_t* after(const wchar_t* at)
{
    const wchar_t* end = record_end();
    while (at < end && *at != L'\0')
        ++at;
    if (at + 1 >= end)
        return nullptr;
    return at[1] == L'\0' ? nullptr : at + 1;
}
}  // namespace

bool program_start()
{
    return tarnwick_start_command[0] != L'\0';
}

bool start_command_whole()
{
    const wchar_t* end = record_end();
    for (const wchar_t* string = tarnwick_start_command; string < end;) {
        if (*string == L'\0')
            return true;
        const wchar_t* stop = string;
        while (stop < end && *stop != L'\0')
            ++stop;
        string = stop + 1;
    }
    return false;
}

const wchar_t* start_program()
{
    return tarnwick_start_command;
}

const wchar_t* next_run_argument(const wchar_t* argument)
{
    if (!program_start())
        return nullptr;
    return after(argument == nullptr ? tarnwick_start_command : argument);
}

bool console_events_to_application()
{
    return (tarnwick_start_options & kConsoleEventsToApplication) != 0;
}
