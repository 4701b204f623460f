#include "payload/payload_blob.h"

#include <windows.h>

// The linker's symbol for the start of this very image.
extern "C" IMAGE_DOS_HEADER __ImageBase;

const unsigned char* payload_blob_address()
{
    if (tarnwick_payload_location.offset == 0)
        return nullptr;
    return reinterpret_cast<const unsigned char*>(&__ImageBase) + tarnwick_payload_location.offset;
}

unsigned long long payload_blob_size()
{
    return tarnwick_payload_location.offset == 0 ? 0 : tarnwick_payload_location.size;
}

// zstd's own XXH64, built with the decoder from the same source.
extern "C" unsigned long long ZSTD_XXH64(const void* input, size_t length, unsigned long long seed);

unsigned long long payload_blob_hash()
{
    const unsigned char* blob = payload_blob_address();
    return blob == nullptr ? 0 : ZSTD_XXH64(blob, static_cast<size_t>(payload_blob_size()), 0);
}
