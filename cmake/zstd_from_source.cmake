# libzstd for the target, compiled from Debian's source package.
# zstd_decoder: what the launcher links (decoder only, no legacy formats).
file(GLOB ZSTD_COMMON_SOURCES ${ZSTD_SOURCE_DIR}/lib/common/*.c)
file(GLOB ZSTD_DECOMPRESS_SOURCES ${ZSTD_SOURCE_DIR}/lib/decompress/*.c)

add_library(zstd_decoder STATIC ${ZSTD_COMMON_SOURCES} ${ZSTD_DECOMPRESS_SOURCES})
target_include_directories(zstd_decoder PUBLIC ${ZSTD_SOURCE_DIR}/lib)
target_compile_definitions(zstd_decoder PRIVATE ZSTD_LEGACY_SUPPORT=0 ZSTD_DISABLE_ASM)
target_compile_options(zstd_decoder PRIVATE -O3 -w)

# zstd_full: compressor and decoder with worker threads, for the Windows
# build of tarnwick-pack. Its frames match those of the host's libzstd of
# the same version, so both packers give the same bytes.
file(GLOB ZSTD_COMPRESS_SOURCES ${ZSTD_SOURCE_DIR}/lib/compress/*.c)
add_library(zstd_full STATIC ${ZSTD_COMMON_SOURCES} ${ZSTD_COMPRESS_SOURCES} ${ZSTD_DECOMPRESS_SOURCES})
target_include_directories(zstd_full PUBLIC ${ZSTD_SOURCE_DIR}/lib)
target_compile_definitions(zstd_full PRIVATE ZSTD_MULTITHREAD ZSTD_LEGACY_SUPPORT=0 ZSTD_DISABLE_ASM)
target_compile_options(zstd_full PRIVATE -O3 -w)
