#include "xxh64.h"

#include <gtest/gtest.h>
#include <zstd.h>

#include <string>

namespace tarnwick::pack {
namespace {

TEST(Xxh64Test, KnownDigests) {
    EXPECT_EQ(xxh64(""), 0xEF46DB3751D8E999ULL);
    EXPECT_EQ(xxh64("a"), 0xD24EC4F1A98C6E5BULL);
}

// In pieces of any size, the same hash as in one piece: pieces that end
// inside, at and across the 32-byte stripes.
TEST(Xxh64Test, PiecesGiveTheWholeDigest) {
    std::string content;
    for (int i = 0; i < 1000; ++i) content.push_back(static_cast<char>(i * 13 + 5));
    for (std::size_t piece : {1, 3, 31, 32, 33, 64, 100, 999, 1000}) {
        Xxh64 hash;
        for (std::size_t at = 0; at < content.size(); at += piece) hash.update(std::string_view(content).substr(at, piece));
        EXPECT_EQ(hash.digest(), xxh64(content)) << "pieces of " << piece;
    }
    Xxh64 empty;
    EXPECT_EQ(empty.digest(), xxh64(""));
}

// A zstd frame's content checksum is the low 32 bits of the XXH64 of its
// content: every length around the hash's 4-, 8- and 32-byte steps.
TEST(Xxh64Test, AgreesWithZstdFrameChecksums) {
    std::string content;
    for (int i = 0; i < 300; ++i) content.push_back(static_cast<char>(i * 7 + 3));
    ZSTD_CCtx* context = ZSTD_createCCtx();
    ZSTD_CCtx_setParameter(context, ZSTD_c_checksumFlag, 1);
    for (std::size_t length = 0; length <= content.size(); ++length) {
        std::string frame(ZSTD_compressBound(length), '\0');
        const size_t size = ZSTD_compress2(context, frame.data(), frame.size(), content.data(), length);
        ASSERT_FALSE(ZSTD_isError(size));
        std::uint32_t stored = 0;
        for (int i = 3; i >= 0; --i) stored = (stored << 8) | static_cast<unsigned char>(frame[size - 4 + i]);
        EXPECT_EQ(xxh64_low32(std::string_view(content).substr(0, length)), stored) << "length " << length;
    }
    ZSTD_freeCCtx(context);
}

}  // namespace
}  // namespace tarnwick::pack
