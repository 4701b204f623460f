// A folder described by the fuzzer's bytes (fuzz/pack/described_folder.h),
// packed by the packer into a blob in the layout the description asks for,
// and read back by both readers (both_readers.h): the packer's 'verify'
// passes it, and both give every file back with its path and bytes, the
// module first, each once; or the packer refuses the folder (the packer's
// own round-trip target judges its refusals).

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>

#include "both_readers.h"
#include "described_folder.h"
#include "fuzz_support.h"

using namespace tarnwick::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzInput input(data, size);
    const DescribedFolder folder = pack_described_folder(input);
    if (folder.refusal) return 0;

    std::map<std::u16string, std::string> expected;
    for (const auto& [relative, content] : folder.files) {
        std::string path = relative;
        std::replace(path.begin(), path.end(), '/', '\\');
        expected[utf16(path)] = content;
    }
    const LauncherReading launcher = read_with_launcher(folder.blob);
    FUZZ_CHECK(launcher.ending == nullptr,
               std::string("the launcher refuses the packer's blob: ") + (launcher.ending ? launcher.ending : ""));
    const PackerReading packer = read_with_packer(folder.blob);
    FUZZ_CHECK(packer.verified && packer.entries, "the packer's reader refuses its own blob");
    for (const auto* entries : {&launcher.entries, &*packer.entries}) {
        std::map<std::u16string, std::string> read;
        for (const ReadEntry& entry : *entries) {
            FUZZ_CHECK(read.emplace(entry.path, entry.content).second, "a file read twice");
        }
        FUZZ_CHECK(read == expected, "the folder does not come back byte for byte");
        FUZZ_CHECK(!entries->empty() && entries->front().path == utf16(folder.module), "the module is not first");
    }
    return 0;
}
