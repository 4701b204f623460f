// The start command record of the fuzzer's bytes, read by the packer's
// reader (what 'list' shows) and by the launcher's side by side: a record
// the packer reads, the launcher takes as whole, with the same program and
// the same run arguments in order; a record the packer refuses, the
// launcher does not start a program from.

#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "launcher/start_command.h"
#include "pack_error.h"
#include "start_record.h"
#include "start_records.h"

using namespace tarnwick::pack;
using tarnwick::fuzz::accepts;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    std::u16string record = units_of(bytes.substr(0, 2 * kStartCommandUnits));
    record.resize(kStartCommandUnits, u'\0');
    wchar_t* launcher_record = writable_start_command();
    for (std::size_t i = 0; i < kStartCommandUnits; ++i)
        launcher_record[i] = static_cast<wchar_t>(record[i]);

    std::optional<StartCommand> packer;
    const bool packer_reads = accepts<PackError>([&] { packer = decode_start_command(record); });
    const bool launcher_reads = start_command_whole();
    FUZZ_CHECK(packer_reads == launcher_reads, "one reader takes a record that the other refuses");
    if (!packer_reads)
        return 0;
    FUZZ_CHECK(packer.has_value() == program_start(), "a module start for one reader, a program for the other");
    if (!packer)
        return 0;
    FUZZ_CHECK(std::u16string(reinterpret_cast<const char16_t*>(start_program())) == packer->program,
               "another program");
    std::vector<std::u16string> arguments;
    for (const wchar_t* argument = next_run_argument(nullptr); argument != nullptr;
         argument = next_run_argument(argument))
        arguments.emplace_back(reinterpret_cast<const char16_t*>(argument));
    FUZZ_CHECK(arguments == packer->args, "other run arguments");
    return 0;
}
