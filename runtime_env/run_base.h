#pragma once

// The folder in which run directories are made, as a path template chosen
// when the executable is packed ("tarnwick-pack exe --run-base"). The stub
// defines it empty, which stands for the default "{TEMP}"; the packer writes
// it only when another folder is chosen.
constexpr int kRunBaseCapacity = 1024;

extern "C" const wchar_t tarnwick_run_base[];

// The run base's template: the packed one, or "{TEMP}".
const wchar_t* run_base_template();
