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
