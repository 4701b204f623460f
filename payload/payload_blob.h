#pragma once

// The payload blob linked into the executable's read-only data: "VYX", one
// compressed frame holding the entry stream, zero padding to a multiple of
// 8, and a 64-bit length trailer. Its address and size are fixed when the
// executable is linked; nothing searches for it at run time.
extern "C" const unsigned char tarnwick_payload[];
extern "C" const unsigned long long tarnwick_payload_size;
