// The start command record ('exe --run', read back by 'list'), any bytes as
// the record: one that is read is written again to the same units up to its
// end; and a program path with run arguments (the fuzzer's bytes cut at
// NULs) is read back as written whenever it fits.

#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "pack_error.h"
#include "start_record.h"

using namespace tarnwick::pack;
using tarnwick::fuzz::accepts;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    std::u16string record = units_of(bytes.substr(0, 2 * kStartCommandUnits));
    record.resize(kStartCommandUnits, u'\0');

    std::optional<StartCommand> read;
    if (accepts<PackError>([&] { read = decode_start_command(record); })) {
        if (read) {
            std::u16string written;
            FUZZ_CHECK(accepts<PackError>([&] { written = encode_start_command(*read); }),
                       "a start command that was read cannot be written");
            FUZZ_CHECK(record.compare(0, written.size(), written) == 0, "a start command written otherwise");
            FUZZ_CHECK(written.size() == start_command_units(*read), "the units counted otherwise");
        } else {
            FUZZ_CHECK(record[0] == u'\0', "a module start read from a record with text");
        }
    } else {
        FUZZ_CHECK(record.find(u'\0') != 0, "an empty record refused");
    }

    // The other way: the units as strings split at each NUL.
    StartCommand command;
    std::vector<std::u16string> strings;
    std::u16string current;
    for (char16_t unit : units_of(bytes)) {
        if (unit == u'\0') {
            strings.push_back(current);
            current.clear();
        } else {
            current += unit;
        }
    }
    strings.push_back(current);
    command.program = strings.front();
    command.args.assign(strings.begin() + 1, strings.end());
    std::u16string written;
    if (!accepts<PackError>([&] { written = encode_start_command(command); })) return 0;
    FUZZ_CHECK(written.size() <= kStartCommandUnits, "a start command larger than the record");
    written.resize(kStartCommandUnits, u'\0');
    const std::optional<StartCommand> back = decode_start_command(written);
    FUZZ_CHECK(back && back->program == command.program && back->args == command.args,
               "a start command read back otherwise");
    return 0;
}
