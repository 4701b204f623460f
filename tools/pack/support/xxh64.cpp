/*
 * Computes XXH64 over data that may arrive in pieces. update feeds whole 32-byte stripes into four
 * lanes and keeps the remainder in pending_; digest joins the lanes, adds the total length and
 * lets finish mix in the remainder. How the input is cut into pieces doesn't affect the result.
 */
#include "xxh64.h"

#include <algorithm>
#include <cstring>

namespace tarnwick::pack {

namespace {

// The initial lanes_ in xxh64.h repeat kPrime1 and kPrime2 as literals, so they must stay equal to
// these.
constexpr std::uint64_t kPrime1 = 0x9E3779B185EBCA87ULL;
constexpr std::uint64_t kPrime2 = 0xC2B2AE3D27D4EB4FULL;
constexpr std::uint64_t kPrime3 = 0x165667B19E3779F9ULL;
constexpr std::uint64_t kPrime4 = 0x85EBCA77C2B2AE63ULL;
constexpr std::uint64_t kPrime5 = 0x27D4EB2F165667C5ULL;

// r must be 1 to 63, since a shift by 64 is undefined.
std::uint64_t rotl(std::uint64_t x, int r) { return (x << r) | (x >> (64 - r)); }

std::uint64_t read64(const unsigned char* p) {
    std::uint64_t v = 0;
    // Builds a little-endian value whatever the host's byte order or the alignment of p: bytes 01
    // 02 followed by zeros give 0x0201.
    for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}

std::uint32_t read32(const unsigned char* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

std::uint64_t round(std::uint64_t acc, std::uint64_t input) {
    acc += input * kPrime2;
    acc = rotl(acc, 31);
    return acc * kPrime1;
}

std::uint64_t merge_round(std::uint64_t acc, std::uint64_t value) {
    acc ^= round(0, value);
    return acc * kPrime1 + kPrime4;
}

// The tail: what is left after the last whole stripe, and the final mix.
// Positions are compared by what is left: a pointer past the end of the
// data, or any offset from the null pointer of empty data, is undefined.
std::uint64_t finish(std::uint64_t h, const unsigned char* p, const unsigned char* end) {
    // A tail of 15 bytes takes one 8-byte step, one 4-byte step and three single bytes.
    for (; end - p >= 8; p += 8) h = rotl(h ^ round(0, read64(p)), 27) * kPrime1 + kPrime4;
    if (end - p >= 4) {
        h = rotl(h ^ (read32(p) * kPrime1), 23) * kPrime2 + kPrime3;
        p += 4;
    }
    for (; p < end; ++p) h = rotl(h ^ (*p * kPrime5), 11) * kPrime1;
    h ^= h >> 33;
    h *= kPrime2;
    h ^= h >> 29;
    h *= kPrime3;
    h ^= h >> 32;
    return h;
}

void stripe(std::uint64_t* lanes, const unsigned char* p) {
    for (int i = 0; i < 4; ++i) lanes[i] = round(lanes[i], read64(p + 8 * i));
}

}  // namespace

std::uint64_t xxh64(std::string_view data) {
    Xxh64 hash;
    hash.update(data);
    return hash.digest();
}

void Xxh64::update(std::string_view data) {
    if (data.empty()) return;  // its data() may be the null pointer
    const auto* p = reinterpret_cast<const unsigned char*>(data.data());
    const unsigned char* const end = p + data.size();
    total_ += data.size();
    if (pending_size_ > 0) {
        // Tops up the held bytes to one stripe first. After 40 bytes, 8 are pending; 30 more give
        // 24 to complete that stripe and leave 6 pending.
        const std::size_t take = std::min<std::size_t>(32 - pending_size_, data.size());
        std::memcpy(pending_ + pending_size_, p, take);
        pending_size_ += take;
        p += take;
        if (pending_size_ < 32) return;
        stripe(lanes_, pending_);
        pending_size_ = 0;
    }
    for (; end - p >= 32; p += 32) stripe(lanes_, p);
    std::memcpy(pending_, p, static_cast<std::size_t>(end - p));
    pending_size_ = static_cast<std::size_t>(end - p);
}

std::uint64_t Xxh64::digest() const {
    std::uint64_t h;
    // Below 32 bytes no stripe has run, so the lanes hold only their starting values and are left
    // out.
    if (total_ >= 32) {
        const std::uint64_t* v = lanes_;
        h = rotl(v[0], 1) + rotl(v[1], 7) + rotl(v[2], 12) + rotl(v[3], 18);
        for (int i = 0; i < 4; ++i) h = merge_round(h, v[i]);
    } else {
        h = kPrime5;
    }
    h += total_;
    // Works on a local h and changes no member, so update may go on after a digest.
    return finish(h, pending_, pending_ + pending_size_);
}

}  // namespace tarnwick::pack
