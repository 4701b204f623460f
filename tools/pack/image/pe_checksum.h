#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tarnwick::pack {

// The optional header's CheckSum: the file's 16-bit little-endian words
// summed with the carries folded back in, the CheckSum field itself counted
// as zero, plus the file's length. Fed in pieces of any length, in file
// order.
class PeChecksum {
public:
    explicit PeChecksum(std::size_t checksum_field_offset) : field_(checksum_field_offset) {}

    void add(std::string_view piece);
    std::uint32_t value() const;

private:
    std::size_t field_;
    std::uint64_t offset_ = 0;
    std::uint64_t sum_ = 0;
};

}  // namespace tarnwick::pack
