#pragma once

#include <filesystem>

#include "pe_file.h"

namespace tarnwick::pack {

// What a launcher starts must be able to run there, which is checked when
// packing: a module is a PE DLL for x86-64 that exports run_code under that
// very name; a program (--run) a PE executable, not a DLL, for x86-64 or x86
// (which 64-bit Windows runs too). Each throws a PackError naming path and
// what is wrong with it.
void check_module_image(const PeFile& module, const std::filesystem::path& path);
void check_program_image(const PeFile& program, const std::filesystem::path& path);

}  // namespace tarnwick::pack
