#pragma once

// Kept mode, chosen when the executable is packed ("tarnwick-pack exe
// --keep"): the payload is unpacked once, into a directory of the run base
// named for the program and the payload's hash, and later starts run from
// there. The stub defines both records empty (per-run mode); the packer
// fills them in.
#include <cstdint>

// "NAME_" and 16 hex digits, and the terminator.
constexpr int kKeptDirectoryNameCapacity = 96;
// Option bits of tarnwick_kept_options.
constexpr uint32_t kKeptCheckContent = 1;

extern "C" const wchar_t tarnwick_kept_directory[];
extern "C" const uint32_t tarnwick_kept_options;

// Which program the kept directories belong to, beyond its name: an
// identity the packer derives from "--program-id" (the name by default),
// and the launcher's version number, A.B.C.D in 16 bits each, A highest.
// A start takes apart only folders of its own program's identity, and
// never one of a newer version. Both 0 in a stub (and in a launcher made
// before the record existed).
struct KeptProgram {
    uint64_t identity;
    uint64_t version;
};
extern "C" const KeptProgram tarnwick_kept_program;

bool kept_mode();
// Every start compares each kept file's content with its recorded hash too.
bool kept_check_content();
// The kept directory's name: the program name, "_" and 16 hex digits.
const wchar_t* kept_directory_name();
uint64_t kept_program_identity();
uint64_t kept_program_version();
// The program name alone, written to `out` (capacity units).
void kept_program_name(wchar_t* out, int capacity);
