// The run sequence's own failures, which the outside cannot bring about: the
// console handler that the system refuses to register, memory that cannot be
// had for reading the payload, and the message of a template that cannot be
// expanded.
#include "base/messages.h"
#include "base/reporters.h"
#include "launcher/launcher_run.h"
#include "payload/directory_creation.h"
#include "payload/directory_creation_test_hooks.h"
#include "payload/payload_blob.h"
#include "payload/payload_reader.h"
#include "unit_support.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <io.h>
#include <string>

extern "C" decltype(&SetConsoleCtrlHandler) __imp_SetConsoleCtrlHandler;
extern "C" decltype(&malloc) __imp_malloc;
extern "C" IMAGE_DOS_HEADER __ImageBase;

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
    EXPECT_EQ(count_entries(temp), 0);
    remove_tree(temp);
}

// The whole output of the template-expansion reporter for template_text,
// from the launcher's own message table, as a pattern of literal characters.
std::string template_message_pattern(const wchar_t* template_text)
{
    char text[512];
    snprintf(text, sizeof text, kTemplateExpansionFailed, template_text);
    std::string pattern = "^";
    for (const char* c = text; *c != '\0' && *c != '\n'; ++c) {
        if (strchr("\\^$.|?*+()[]{}", *c) != nullptr)
            pattern += '\\';
        pattern += *c;
    }
    return pattern + "\r?\n$";
}

TEST(LauncherRun, TemplateThatCannotBeExpandedIsNamedAndAnAbnormalEnd)
{
    EXPECT_EXIT(fail_template_expansion(L"{TEMP}\\onefile_{PID}"), testing::ExitedWithCode(3),
                template_message_pattern(L"{TEMP}\\onefile_{PID}"));
}

// The profile folder that the system cannot name: the registry has no
// value for it.
LONG WINAPI no_profile_value(HANDLE, void*, int, void*, ULONG, ULONG*)
{
    return static_cast<LONG>(0xC0000034);  // no such value
}

TEST(LauncherRun, ProfileFolderThatCannotBeFoundWhileUnpackingIsNamed)
{
    // The parent's first directory of a run looks up {HOME}, the directory
    // it never makes.
    EXPECT_EXIT(
        {
            RegistryQuerySwap swap(&no_profile_value);
            make_directory_cached(L"C:\\users");
            _exit(0);
        },
        testing::ExitedWithCode(3), template_message_pattern(L"{HOME}"));
}

// A blob with the payload's magic in this image, which the location record
// (empty in the unit test programs) is made to name, as the packer would.
const unsigned char kBlobWithMagic[16] = {'V', 'Y', 'X'};

void locate_payload_in_this_image()
{
    auto* record = const_cast<PayloadLocation*>(&tarnwick_payload_location);
    DWORD protection = 0;
    VirtualProtect(record, sizeof *record, PAGE_READWRITE, &protection);
    record->offset = static_cast<unsigned long long>(kBlobWithMagic - reinterpret_cast<const unsigned char*>(&__ImageBase));
    record->size = sizeof kBlobWithMagic;
    VirtualProtect(record, sizeof *record, protection, &protection);
}

// malloc whose `failing_call`-th call fails.
decltype(&malloc) system_malloc;
int malloc_calls;
int failing_call;

void* __cdecl failing_malloc(size_t size)
{
    return ++malloc_calls == failing_call ? nullptr : system_malloc(size);
}

TEST(LauncherRun, MemoryForReadingThePayloadThatCannotBeHadIsReported)
{
    // The decoder's window first, then the decoder's own state.
    for (int failing : {1, 2}) {
        SCOPED_TRACE(testing::Message() << "allocation " << failing << " fails");
        EXPECT_EXIT(
            {
                _dup2(_fileno(stderr), _fileno(stdout));
                locate_payload_in_this_image();
                ImportSwap swap(&__imp_malloc, &failing_malloc);
                system_malloc = swap.original<decltype(&malloc)>();
                malloc_calls = 0;
                failing_call = failing;
                payload_open();
                _exit(0);
            },
            testing::ExitedWithCode(2), "^" + regex_escaped(kNoMemory) + "\r?\n$");
    }
}

}  // namespace
