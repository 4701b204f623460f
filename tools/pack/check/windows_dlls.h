#pragma once

#include <string_view>

namespace tarnwick::pack {

// What a DLL name that an application imports stands for on the machine
// the launcher runs on, when the application's folder does not hold it.
enum class WindowsDll {
    system,          // part of every Windows the launcher runs on, or an API set
    redistributable, // a runtime that may be installed, and may be missing
    unknown,
};

// Letter case aside, as the loader compares names.
WindowsDll classify_windows_dll(std::string_view name);

}  // namespace tarnwick::pack
