#include "start_file_check.h"

#include <string>
#include <vector>

#include "pack_error.h"
#include "pe_file.h"

namespace tarnwick::pack {

namespace {

constexpr std::string_view kEntryPoint = "run_code";

// run_code under a compiler's decoration of its parameters and calling
// convention: C++ as _Z8run_codeiPPwPKw (GCC, Clang) or
// ?run_code@@YAHHPEAPEA_WPEB_W@Z (MSVC); a stdcall one as _run_code@12 or
// run_code@12. Another name that merely holds "run_code" is not one.
bool is_decorated_entry_point(const std::string& name) {
    const std::string entry(kEntryPoint);
    const auto starts = [&](const std::string& prefix) { return name.rfind(prefix, 0) == 0; };
    return starts("_Z" + std::to_string(entry.size()) + entry) || starts("?" + entry + "@@") ||
           starts(entry + "@") || starts("_" + entry + "@");
}

}  // namespace

void check_module_image(const PeFile& module, const std::filesystem::path& path) {
    if (!module.valid()) {
        throw PackError("the module is not a PE file: it must be a Windows DLL for x86-64 that exports run_code",
                        path);
    }
    if (module.machine() != kMachineX64) {
        throw PackError("the module is built for " + machine_name(module.machine()) +
                            ": the launcher loads DLLs for x86-64 only; build it for x86-64",
                        path);
    }
    if (!module.is_dll()) {
        throw PackError("the module is a program, not a DLL: give a DLL that exports run_code, or pack the "
                        "program with --run instead of --module",
                        path);
    }
    const std::vector<std::string> names = module.export_names();
    if (!module.damaged().empty()) throw PackError("the module's " + module.damaged() + " is damaged", path);
    std::string decorated;
    for (const std::string& name : names) {
        if (name == kEntryPoint) return;
        if (decorated.empty() && is_decorated_entry_point(name)) decorated = name;
    }
    if (!decorated.empty()) {
        throw PackError("the module exports run_code only under a decorated name, " + decorated +
                            ": declare it extern \"C\"",
                        path);
    }
    throw PackError("the module does not export run_code: define it as extern \"C\" __declspec(dllexport) "
                    "int run_code(int argc, wchar_t** argv, const wchar_t* module_path)",
                    path);
}

void check_program_image(const PeFile& program, const std::filesystem::path& path) {
    if (!program.valid()) {
        throw PackError("the program given with --run is not a PE file: it must be a Windows program (.exe) "
                        "for x86-64 or x86",
                        path);
    }
    if (program.machine() != kMachineX64 && program.machine() != kMachineX86) {
        throw PackError("the program given with --run is built for " + machine_name(program.machine()) +
                            ": the launcher starts programs for x86-64 or x86 only",
                        path);
    }
    if (program.is_dll()) {
        throw PackError("the program given with --run is a DLL, not a program: give an .exe, or pack a DLL that "
                        "exports run_code with --module",
                        path);
    }
}

}  // namespace tarnwick::pack
