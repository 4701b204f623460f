#include "pe_checksum.h"

namespace tarnwick::pack {

void PeChecksum::add(std::string_view piece) {
    for (unsigned char byte : piece) {
        const std::uint64_t at = offset_++;
        if (at >= field_ && at < field_ + 4) continue;
        sum_ += (at % 2 == 0) ? byte : std::uint32_t{byte} << 8;
        if (at % 2 == 1) sum_ = (sum_ & 0xFFFF) + (sum_ >> 16);
    }
}

std::uint32_t PeChecksum::value() const {
    std::uint64_t folded = (sum_ & 0xFFFF) + (sum_ >> 16);
    folded = (folded & 0xFFFF) + (folded >> 16);
    return static_cast<std::uint32_t>((folded + offset_) & 0xFFFFFFFF);
}

}  // namespace tarnwick::pack
