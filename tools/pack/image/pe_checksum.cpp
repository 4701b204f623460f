#include "pe_checksum.h"

namespace tarnwick::pack {

void PeChecksum::add(std::string_view piece) {
    // Past the field, whole words at even offsets are summed in one go; the
    // carries are folded back in at the end (the sum cannot overflow 64 bits).
    if (offset_ >= field_ + 4 && offset_ % 2 == 0 && piece.size() >= 2) {
        const auto* bytes = reinterpret_cast<const unsigned char*>(piece.data());
        const std::size_t words = piece.size() / 2;
        std::uint64_t sum = 0;
        for (std::size_t i = 0; i < words; ++i) sum += bytes[2 * i] | (std::uint32_t{bytes[2 * i + 1]} << 8);
        sum += sum_;
        while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
        sum_ = sum;
        offset_ += 2 * words;
        piece.remove_prefix(2 * words);
    }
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
