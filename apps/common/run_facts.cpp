/*
 * Adds the arguments, module path, run directory, hand-off variables and files to the caller's
 * report, in that order. Variable values pass through quoted_text, so a variable holding the text
 * unset appears in quotes and differs from the bare word.
 */
#include "run_facts.h"

#include <windows.h>

#include "files_below.h"
#include "quoted_text.h"

namespace {

const wchar_t* const handoff_variables[] = {
    L"ZARVEL_ONEFILE_PARENT",    L"ZARVEL_ONEFILE_TIME_US",   L"ZARVEL_ONEFILE_RANDOM",
    L"ZARVEL_ONEFILE_START",     L"ZARVEL_ONEFILE_DIRECTORY", L"ZARVEL_ORIGINAL_ARGV0",
};

std::string variable_value(const wchar_t* name)
{
    wchar_t value[32768];
    DWORD length = GetEnvironmentVariableW(name, value, 32768);
    // Zero covers a missing and an empty variable alike; a length at or above the capacity means
    // the value did not fit.
    if (length == 0 || length >= 32768)
        return "unset";
    return quoted_text(std::wstring(value, length));
}

// Right for ASCII input only, as each unit is cut to one char.
std::string narrow(const wchar_t* ascii)
{
    std::string out;
    for (; *ascii != L'\0'; ++ascii)
        out += static_cast<char>(*ascii);
    return out;
}

}  // namespace

std::wstring folder_of(const std::wstring& path)
{
    size_t slash = path.find_last_of(L"\\/");
    // "C:\run\app.dll" gives "C:\run"; a bare file name gives the current directory.
    return slash == std::wstring::npos ? L"." : path.substr(0, slash);
}

void add_run_facts(Report& report, int argc, wchar_t** argv, const wchar_t* module_path)
{
    report.add("argc", std::to_string(argc));
    for (int i = 0; i < argc; ++i)
        report.add_text("arg", argv[i]);
    report.add_text("module-path", module_path);
    std::wstring run_directory = folder_of(module_path);
    report.add_text("run-directory", run_directory);
    for (const wchar_t* name : handoff_variables)
        report.add(narrow(name), variable_value(name));
    for (const FoundFile& file : files_below(run_directory))
        report.add("file", quoted_text(file.relative_path) + " " + std::to_string(file.size));
}
