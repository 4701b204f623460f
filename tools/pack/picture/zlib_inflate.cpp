#include "zlib_inflate.h"

#include <algorithm>
#include <array>
#include <cstdint>

#include "pack_error.h"

namespace tarnwick::pack {

namespace {

constexpr int kMaxCodeBits = 15;
constexpr int kMaxLiteralCodes = 286;   // literals, end of block, lengths
constexpr int kMaxDistanceCodes = 30;
constexpr int kFixedLiteralCodes = 288;  // the fixed table holds two more, never used
constexpr int kEndOfBlock = 256;

constexpr std::array<std::uint16_t, 29> kLengthBase = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                                      31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr std::array<std::uint8_t, 29> kLengthExtraBits = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                           2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr std::array<std::uint16_t, 30> kDistanceBase = {
    1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129,
    193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr std::array<std::uint8_t, 30> kDistanceExtraBits = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                                             6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
// The order in which a dynamic block gives the lengths of the code-length code.
constexpr std::array<std::uint8_t, 19> kCodeLengthOrder = {16, 17, 18, 0,  8, 7,  9, 6,  10, 5,
                                                            11, 4,  12, 3, 13, 2, 14, 1, 15};

[[noreturn]] void damaged(const std::string& reason) { throw PackError(reason); }

// The deflate bits, least significant first; reading past the end throws.
class BitInput {
public:
    explicit BitInput(std::string_view data) : data_(data) {}

    // count <= 16
    std::uint32_t bits(int count) {
        std::uint32_t value = buffer_;
        while (buffered_ < count) {
            if (position_ >= data_.size()) damaged("the compressed data ends early");
            value |= static_cast<std::uint32_t>(static_cast<unsigned char>(data_[position_++])) << buffered_;
            buffered_ += 8;
        }
        buffer_ = value >> count;
        buffered_ -= count;
        return value & ((std::uint32_t{1} << count) - 1);
    }

    // Drops the bits left in the current byte; whole bytes follow.
    void skip_to_byte() {
        buffer_ = 0;
        buffered_ = 0;
    }

    std::string_view take_bytes(std::size_t count) {
        if (data_.size() - position_ < count) damaged("the compressed data ends early");
        const std::string_view bytes = data_.substr(position_, count);
        position_ += count;
        return bytes;
    }

private:
    std::string_view data_;
    std::size_t position_ = 0;
    std::uint32_t buffer_ = 0;
    int buffered_ = 0;
};

// A canonical Huffman code: how many codes have each length, and the
// symbols in code order.
struct HuffmanCode {
    std::array<std::uint16_t, kMaxCodeBits + 1> count{};
    std::array<std::uint16_t, kFixedLiteralCodes> symbol{};
};

enum class CodeFill { complete, incomplete, over_full };

CodeFill build_code(HuffmanCode& code, const std::uint8_t* lengths, int symbols) {
    code.count.fill(0);
    for (int i = 0; i < symbols; ++i) ++code.count[lengths[i]];
    if (code.count[0] == symbols) return CodeFill::complete;  // no codes at all: any use of it fails
    int left = 1;
    for (int length = 1; length <= kMaxCodeBits; ++length) {
        left = 2 * left - code.count[length];
        if (left < 0) return CodeFill::over_full;
    }
    std::array<std::uint16_t, kMaxCodeBits + 1> next{};
    for (int length = 1; length < kMaxCodeBits; ++length) next[length + 1] = next[length] + code.count[length];
    for (int i = 0; i < symbols; ++i) {
        if (lengths[i] != 0) code.symbol[next[lengths[i]]++] = static_cast<std::uint16_t>(i);
    }
    return left == 0 ? CodeFill::complete : CodeFill::incomplete;
}

// An incomplete code is allowed only when it is a single code of one bit,
// as a block with one distance (or one literal) has.
void check_code(const HuffmanCode& code, CodeFill fill, int symbols, const char* what) {
    if (fill == CodeFill::over_full) damaged(std::string("an over-full ") + what + " code");
    if (fill == CodeFill::incomplete && symbols - code.count[0] != 1) {
        damaged(std::string("an incomplete ") + what + " code");
    }
}

int decode_symbol(BitInput& in, const HuffmanCode& code) {
    int value = 0;  // the bits read so far, first bit highest
    int first = 0;  // the first code of the current length
    int index = 0;  // where the current length's symbols start
    for (int length = 1; length <= kMaxCodeBits; ++length) {
        value |= static_cast<int>(in.bits(1));
        const int count = code.count[length];
        if (value - first < count) return code.symbol[index + value - first];
        index += count;
        first = (first + count) << 1;
        value <<= 1;
    }
    damaged("a code that its table does not hold");
}

class Inflater {
public:
    Inflater(std::string_view deflate, std::size_t expected_size, std::size_t window)
        : in_(deflate), expected_(expected_size), window_(window) {
        out_.reserve(expected_size);
    }

    std::string run() {
        for (bool last = false; !last;) {
            last = in_.bits(1) != 0;
            switch (in_.bits(2)) {
            case 0: stored_block(); break;
            case 1: fixed_block(); break;
            case 2: dynamic_block(); break;
            default: damaged("a block of the reserved type 3");
            }
        }
        return std::move(out_);
    }

    BitInput& input() { return in_; }

private:
    void make_room(std::size_t count) {
        if (expected_ - out_.size() < count) {
            damaged("the data decompresses to more than the " + std::to_string(expected_) + " bytes expected");
        }
    }

    void stored_block() {
        in_.skip_to_byte();
        const std::string_view header = in_.take_bytes(4);
        const auto byte = [&](int i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(header[i])); };
        const std::uint32_t length = byte(0) | byte(1) << 8;
        const std::uint32_t check = byte(2) | byte(3) << 8;
        if ((length ^ 0xFFFF) != check) damaged("a stored block whose length and its complement disagree");
        make_room(length);
        out_ += in_.take_bytes(length);
    }

    void fixed_block() {
        static const auto tables = [] {
            std::array<std::uint8_t, kFixedLiteralCodes + kMaxDistanceCodes> lengths{};
            for (int i = 0; i < kFixedLiteralCodes; ++i) lengths[i] = i < 144 ? 8 : i < 256 ? 9 : i < 280 ? 7 : 8;
            for (int i = 0; i < kMaxDistanceCodes; ++i) lengths[kFixedLiteralCodes + i] = 5;
            std::array<HuffmanCode, 2> codes;
            build_code(codes[0], lengths.data(), kFixedLiteralCodes);
            build_code(codes[1], lengths.data() + kFixedLiteralCodes, kMaxDistanceCodes);
            return codes;
        }();
        codes(tables[0], tables[1]);
    }

    void dynamic_block() {
        const int literal_count = static_cast<int>(in_.bits(5)) + 257;
        const int distance_count = static_cast<int>(in_.bits(5)) + 1;
        const int length_code_count = static_cast<int>(in_.bits(4)) + 4;
        if (literal_count > kMaxLiteralCodes || distance_count > kMaxDistanceCodes) {
            damaged("a block with more codes than deflate has");
        }
        std::array<std::uint8_t, kMaxLiteralCodes + kMaxDistanceCodes> lengths{};
        for (int i = 0; i < length_code_count; ++i) {
            lengths[kCodeLengthOrder[i]] = static_cast<std::uint8_t>(in_.bits(3));
        }
        HuffmanCode length_code;
        if (build_code(length_code, lengths.data(), 19) != CodeFill::complete) {
            damaged("an over-full or incomplete code-length code");
        }

        const int total = literal_count + distance_count;
        lengths.fill(0);
        for (int index = 0; index < total;) {
            const int symbol = decode_symbol(in_, length_code);
            if (symbol < 16) {
                lengths[index++] = static_cast<std::uint8_t>(symbol);
                continue;
            }
            std::uint8_t repeated = 0;
            int times = 0;
            if (symbol == 16) {
                if (index == 0) damaged("a repeated code length with none before it");
                repeated = lengths[index - 1];
                times = 3 + static_cast<int>(in_.bits(2));
            } else if (symbol == 17) {
                times = 3 + static_cast<int>(in_.bits(3));
            } else {
                times = 11 + static_cast<int>(in_.bits(7));
            }
            if (index + times > total) damaged("code lengths repeated beyond the block's codes");
            while (times-- > 0) lengths[index++] = repeated;
        }
        if (lengths[kEndOfBlock] == 0) damaged("a block without an end-of-block code");

        HuffmanCode literal_code;
        HuffmanCode distance_code;
        check_code(literal_code, build_code(literal_code, lengths.data(), literal_count), literal_count,
                   "literal/length");
        check_code(distance_code, build_code(distance_code, lengths.data() + literal_count, distance_count),
                   distance_count, "distance");
        codes(literal_code, distance_code);
    }

    void codes(const HuffmanCode& literal_code, const HuffmanCode& distance_code) {
        for (;;) {
            int symbol = decode_symbol(in_, literal_code);
            if (symbol < kEndOfBlock) {
                make_room(1);
                out_ += static_cast<char>(symbol);
                continue;
            }
            if (symbol == kEndOfBlock) return;
            symbol -= kEndOfBlock + 1;
            if (symbol >= static_cast<int>(kLengthBase.size())) damaged("a length code that deflate does not have");
            const std::size_t length = kLengthBase[symbol] + in_.bits(kLengthExtraBits[symbol]);
            const int distance_symbol = decode_symbol(in_, distance_code);
            if (distance_symbol >= kMaxDistanceCodes) damaged("a distance code that deflate does not have");
            const std::size_t distance = kDistanceBase[distance_symbol] + in_.bits(kDistanceExtraBits[distance_symbol]);
            if (distance > out_.size()) damaged("a distance reaching back before the start of the data");
            if (distance > window_) damaged("a distance beyond the stream's window");
            make_room(length);
            // Byte by byte: the copy may overlap what it writes.
            for (std::size_t i = 0; i < length; ++i) out_ += out_[out_.size() - distance];
        }
    }

    BitInput in_;
    std::string out_;
    std::size_t expected_;
    std::size_t window_;
};

std::uint32_t adler32(std::string_view data) {
    constexpr std::uint32_t kModulus = 65521;
    std::uint32_t a = 1;
    std::uint32_t b = 0;
    // 5552 bytes is the most that keeps b below 2^32 between reductions.
    for (std::size_t start = 0; start < data.size(); start += 5552) {
        const std::size_t end = std::min(data.size(), start + 5552);
        for (std::size_t i = start; i < end; ++i) {
            a += static_cast<unsigned char>(data[i]);
            b += a;
        }
        a %= kModulus;
        b %= kModulus;
    }
    return b << 16 | a;
}

}  // namespace

std::string inflate_zlib(std::string_view stream, std::size_t expected_size) {
    if (stream.size() < 2) damaged("the compressed data ends early");
    const auto method = static_cast<unsigned char>(stream[0]);
    const auto flags = static_cast<unsigned char>(stream[1]);
    if ((method & 0x0F) != 8) damaged("compression method " + std::to_string(method & 0x0F) + ", not deflate");
    if ((method >> 4) > 7) damaged("a zlib window larger than 32 KiB");
    if ((method << 8 | flags) % 31 != 0) damaged("a zlib header whose check bits are wrong");
    if ((flags & 0x20) != 0) damaged("a preset dictionary, which the data cannot have");

    Inflater inflater(stream.substr(2), expected_size, std::size_t{1} << (8 + (method >> 4)));
    std::string data = inflater.run();
    if (data.size() != expected_size) {
        damaged("the data decompresses to " + std::to_string(data.size()) + " bytes, not the " +
                std::to_string(expected_size) + " expected");
    }
    inflater.input().skip_to_byte();
    const std::string_view check = inflater.input().take_bytes(4);
    std::uint32_t stored = 0;
    for (char byte : check) stored = stored << 8 | static_cast<unsigned char>(byte);
    if (stored != adler32(data)) damaged("the data does not match its Adler-32 checksum");
    return data;
}

}  // namespace tarnwick::pack
