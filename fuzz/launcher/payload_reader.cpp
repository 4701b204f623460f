// A payload blob of the fuzzer's bytes unpacked by the launcher front to
// back, as a parent does with a one-frame blob, into files the shim keeps
// in memory; then read as a child does, to its first entry's path. Either
// run ends with the message for a missing or damaged payload, or it
// completes: every file it wrote has an acceptable path below the run
// directory, none is left open, and the child names the parent's first
// file.

#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "base/messages.h"
#include "base/run_state.h"
#include "payload/entry_path_rules.h"
#include "payload/extraction.h"
#include "payload/payload_reader.h"
#include "shim.h"

namespace {

bool payload_message(const char* ending)
{
    const std::string text = ending;
    return text == kPayloadDecodeFailed || text == kNoPayloadHeader;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const tarnwick::fuzz::ExactBytes blob(std::string_view(reinterpret_cast<const char*>(data), size));
    shim_reset();
    shim_set_payload(reinterpret_cast<const unsigned char*>(blob.view().data()), size);
    const std::u16string directory = u16(run_directory) + u"\\";

    const char* ending = launcher_ending([] {
        payload_open();
        extract_front_to_back(run_directory);
    });
    close_entry_file();
    payload_close();
    FUZZ_CHECK(shim_open_files() == 0, "a file is left open");
    if (ending != nullptr) {
        FUZZ_CHECK(payload_message(ending), std::string("the unpacking ended with ") + ending);
        return 0;
    }
    const auto& files = shim_files_written();
    for (const ShimFile& file : files) {
        FUZZ_CHECK(file.path.compare(0, directory.size(), directory) == 0, "a file written outside the run directory");
        FUZZ_CHECK(entry_path_acceptable(wide(file.path.substr(directory.size()))),
                   "a file written with a path the rules refuse");
    }

    const wchar_t* first = nullptr;
    ending = launcher_ending([&] {
        payload_open();
        first = payload_read_path();
    });
    const std::u16string first_path = ending == nullptr ? u16(first) : u"";
    payload_close();
    FUZZ_CHECK(ending == nullptr, "the child cannot read the first path of a payload its parent unpacked");
    FUZZ_CHECK(files.empty() ? first_path.empty() : directory + first_path == files.front().path,
               "the child names another first file than its parent wrote");
    return 0;
}
