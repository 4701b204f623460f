#pragma once

// The version text of this executable, the same as its version resource. The
// stub defines it empty; the packer writes it when it makes the executable.
constexpr int kVersionTextCapacity = 32;

extern "C" const wchar_t tarnwick_version_text[];
