// The seek table at the end of a multi-frame blob's frames, any bytes. A
// table that is accepted must be the one the packer writes for its
// entries, byte for byte but for the descriptor's two unused bits, and lie
// at the end of the bytes.

#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "pack_error.h"
#include "seek_table.h"

using namespace tarnwick::pack;
using tarnwick::fuzz::accepts;
using tarnwick::fuzz::ExactBytes;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const ExactBytes region(std::string_view(reinterpret_cast<const char*>(data), size));
    SeekTable table;
    if (!accepts<PackError>([&] { table = decode_seek_table(region.view(), "fuzz-input"); })) return 0;

    FUZZ_CHECK(table.frame_size <= size, "the seek table runs past its bytes");
    std::string written = encode_seek_table(table.entries);
    std::string found(region.view().substr(size - table.frame_size));
    FUZZ_CHECK(written.size() == found.size(), "the packer writes a table of another size for the same entries");
    const std::size_t descriptor = found.size() - 5;
    written[descriptor] = static_cast<char>(written[descriptor] & ~0x03);
    found[descriptor] = static_cast<char>(found[descriptor] & ~0x03);
    FUZZ_CHECK(written == found, "the packer writes the accepted seek table otherwise");
    return 0;
}
