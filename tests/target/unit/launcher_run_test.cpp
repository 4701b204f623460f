// The run sequence's own failures, which the outside cannot bring about: the
// console handler that the system refuses to register, and the message of a
// template that cannot be expanded.
#include "launcher/launcher_run.h"
#include "launcher/messages.h"
#include "launcher/reporters.h"
#include "unit_support.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <cstdio>
#include <io.h>
#include <string>

extern "C" decltype(&SetConsoleCtrlHandler) __imp_SetConsoleCtrlHandler;

namespace {

BOOL WINAPI refused_handler(PHANDLER_ROUTINE, BOOL)
{
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
}

TEST(LauncherRun, HandlerTheSystemRefusesEndsTheRunBeforeAnythingIsUnpacked)
{
    clear_handoff_variables();
    const std::wstring temp = make_scratch_directory(L"handler");
    wchar_t program[] = L"launcher.exe";
    wchar_t* argv[] = {program, nullptr};
    EXPECT_EXIT(
        {
            SetEnvironmentVariableW(L"TEMP", temp.c_str());
            SetEnvironmentVariableW(L"TMP", temp.c_str());
            // The message goes to standard output; the death test reads standard error.
            _dup2(_fileno(stderr), _fileno(stdout));
            ImportSwap swap(&__imp_SetConsoleCtrlHandler, &refused_handler);
            launcher_run(1, argv);
            _exit(0);
        },
        testing::ExitedWithCode(2), "^" + regex_escaped(kRegisterHandlerFailed) + "\r?\n$");
    // Nothing was made in TEMP: neither a run directory nor its marker.
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW((temp + L"\\*").c_str(), &found);
    int entries = 0;
    if (search != INVALID_HANDLE_VALUE) {
        do {
            entries += wcscmp(found.cFileName, L".") != 0 && wcscmp(found.cFileName, L"..") != 0;
        } while (FindNextFileW(search, &found));
        FindClose(search);
    }
    EXPECT_EQ(entries, 0);
    remove_tree(temp);
}

TEST(LauncherRun, TemplateThatCannotBeExpandedIsNamedAndAnAbnormalEnd)
{
    EXPECT_EXIT(fail_template_expansion(L"{TEMP}\\onefile_{PID}"), testing::ExitedWithCode(3),
                "^Error, couldn't runtime expand spec '\\{TEMP\\}\\\\onefile_\\{PID\\}'\\.\r?\n$");
}

}  // namespace
