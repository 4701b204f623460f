// A payload blob of the fuzzer's bytes, read by the packer's reader and by
// the launcher's (both_readers.h) side by side: a blob that 'verify' passes
// the launcher unpacks, and a blob that the launcher unpacks the packer
// reads; where both read it, they agree on every entry's path, size and
// content, in order. The launcher reads less than 'verify' checks (not the
// padding or the trailer, which a launcher finds its blob without), so a
// blob that only 'verify' refuses is no finding.

#include <cstdint>
#include <string>

#include "both_readers.h"
#include "fuzz_support.h"
#include "base/messages.h"

using namespace tarnwick::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view blob(reinterpret_cast<const char*>(data), size);
    const LauncherReading launcher = read_with_launcher(blob);
    const PackerReading packer = read_with_packer(blob);
    if (launcher.ending != nullptr) {
        const std::string message = launcher.ending;
        FUZZ_CHECK(message == kPayloadDecodeFailed || message == kNoPayloadHeader,
                   "the launcher ends with " + message);
        FUZZ_CHECK(!packer.verified, "the launcher refuses a blob that 'verify' passes: " + message);
        return 0;
    }
    // Only a blob the packer can locate has entries it reads.
    if (!packer.entries) {
        FUZZ_CHECK(!packer.verified, "'verify' passes a blob whose entries the packer cannot read");
        return 0;
    }
    FUZZ_CHECK(packer.entries->size() == launcher.entries.size(), "the readers read another number of entries");
    for (std::size_t i = 0; i < launcher.entries.size(); ++i) {
        FUZZ_CHECK((*packer.entries)[i].path == launcher.entries[i].path, "the readers read another entry path");
        FUZZ_CHECK((*packer.entries)[i].content.size() == launcher.entries[i].content.size(),
                   "the readers read another entry size");
        FUZZ_CHECK((*packer.entries)[i].content == launcher.entries[i].content, "the readers read other content");
    }
    return 0;
}
