#pragma once

// A folder described by the fuzzer's bytes, laid out in the scratch folder
// and packed into a blob by the packer: what the round-trip targets (the
// packer's and the launcher's readers) start from.
//
// The description, front to back (fuzz/make_seeds.py writes it too):
//   options: bits 0-1 the layout (0: one frame with its checksum, 1: one
//     frame without, 2 and 3: frames of the given size), bits 2-3 the
//     level (-5, 1, 3, 5), bit 4 two worker threads (else the calling
//     thread), bit 5 the module is a file that is not there
//   frame size: 2 bytes (multi-frame layout: 1 to 65,536 bytes a frame)
//   module: 1 byte, the number of a file at the root (modulo their count)
//   then up to 16 files, each:
//     depth: 1 byte, 0 to 3 folders above the file (modulo 4)
//     a name per folder and the file's own: 1 byte, under 0xF0 a name from
//       kNames, from 0xF0 on 1 byte of length (1-15) and the bytes, where
//       '/' and 0 become '_'
//     content: 1 byte kind (modulo 3: empty; 2 bytes of length and that
//       many bytes; 1 byte and 2 bytes of count, the byte repeated count *
//       16 times)

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "blob_writer.h"
#include "fuzz_support.h"
#include "pack_error.h"

namespace tarnwick::fuzz {

struct DescribedFolder {
    std::map<std::string, std::string> files;  // "/"-separated relative path -> content
    bool plain = true;                         // only plain names, no two that differ in case alone
    std::filesystem::path root;                // where the folder was laid out
    std::string module;                        // as given to the packer
    bool module_there = false;
    pack::CompressOptions compress;
    std::optional<pack::PackError> refusal;    // the packer's, or nothing and a blob
    std::string blob;                          // the blob file's bytes
};

DescribedFolder pack_described_folder(FuzzInput& input);

std::u16string utf16(const std::string& utf8);

}  // namespace tarnwick::fuzz
