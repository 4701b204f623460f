# libzstd for the target, compiled from Debian's source package.
# zstd_decoder: what the launcher links (decoder only, no legacy formats).
file(GLOB ZSTD_COMMON_SOURCES ${ZSTD_SOURCE_DIR}/lib/common/*.c)
file(GLOB ZSTD_DECOMPRESS_SOURCES ${ZSTD_SOURCE_DIR}/lib/decompress/*.c)

add_library(zstd_decoder STATIC ${ZSTD_COMMON_SOURCES} ${ZSTD_DECOMPRESS_SOURCES})
target_include_directories(zstd_decoder PUBLIC ${ZSTD_SOURCE_DIR}/lib)
target_compile_definitions(zstd_decoder PRIVATE ZSTD_LEGACY_SUPPORT=0 ZSTD_DISABLE_ASM)
target_compile_options(zstd_decoder PRIVATE -O3 -w)
