#pragma once

// The payload blob lies in the executable's own read-only section, in one
// of two layouts, each beginning with "VYX" and ending with a 64-bit length
// trailer:
//   - one frame: a compressed frame holding the entry stream, zero padding
//     to a multiple of 8, the trailer;
//   - several frames: an index frame of the entries (padded so that the
//     seek table ends on a multiple of 8), independent frames holding the
//     entry stream in consecutive pieces, a seek table, the trailer
//     (payload_index.h has the layout; the parent reads it to unpack the
//     frames in parallel).
// payload_reader.h reads the entry stream of either front to back.
// The launcher stub carries a fixed location record that the packer fills
// in when it places the blob: the blob's distance from the image base and
// its size. Nothing searches for the blob and nothing reads the executable
// file at run time.
struct PayloadLocation {
    char tag[16];                 // "tarnwick payload": lets the packer check what it patches
    unsigned long long offset;    // from the image base; 0 in an unpacked stub
    unsigned long long size;      // of the whole blob, trailer included
};

extern "C" const PayloadLocation tarnwick_payload_location;

// The blob's first byte in the loaded image, or nullptr in an unpacked stub.
const unsigned char* payload_blob_address();
unsigned long long payload_blob_size();

// The XXH64 of the whole blob (the kept directory's name holds its first
// 16 hex digits): reads every byte, so only the trace asks for it.
unsigned long long payload_blob_hash();
