#pragma once

#include "cli.h"

namespace tarnwick::pack {

// Each returns the exit code; failures throw PackError.
int run_blob_command(const CommandLine& line);
int run_exe_command(const CommandLine& line);
int run_list_command(const CommandLine& line);
int run_extract_command(const CommandLine& line);
int run_verify_command(const CommandLine& line);

}  // namespace tarnwick::pack
