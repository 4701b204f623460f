/*
 * Generates an assembly file and a resource script, then runs the cross tools to turn them into an
 * executable with the blob inside. The caller must already have put the blob into the work
 * directory under its fixed name. Compiling both sources comes before the link, which joins their
 * objects with the runtime's entry object and libraries.
 */
#include "exe_builder.h"

#include <fstream>
#include <vector>

#include "exe_sources.h"
#include "pack_error.h"
#include "subprocess.h"
#include "utf16.h"

namespace fs = std::filesystem;

namespace tarnwick::pack {

namespace {

fs::path icon_path(const LinkSettings& settings) {
    return settings.icon.empty() ? settings.runtime_dir / "tarnwick.ico" : settings.icon;
}

fs::path entry_object(const LinkSettings& settings) {
    return settings.runtime_dir / (settings.gui ? "entry_gui.o" : "entry_console.o");
}

void write_text_file(const fs::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
    // Closing first flushes the buffered text, so that the test below also sees a late write error
    // such as a full disk.
    out.close();
    if (!out) throw PackError("cannot write file", path);
}

}  // namespace

void check_runtime_files(const LinkSettings& settings) {
    // The list depends on the settings: only the chosen entry object is required, and a custom
    // icon takes the place of the runtime's own.
    const fs::path required[] = {
        entry_object(settings),
        settings.runtime_dir / "libtarnwick_core.a",
        settings.runtime_dir / "libzstd_decoder.a",
        settings.runtime_dir / "app.manifest",
        icon_path(settings),
    };
    for (const fs::path& file : required) {
        std::error_code error;
        if (!fs::is_regular_file(file, error)) throw PackError("runtime file missing", file);
    }
}

fs::path link_executable(const fs::path& work_dir, std::uint64_t blob_size, const LinkSettings& settings) {
    const std::string version = format_version_number(settings.version);
    // The tools run inside work_dir and see only relative names there, so no
    // temporary path can reach the executable and break reproducibility.
    write_text_file(work_dir / "payload.S",
                    payload_assembly(kBlobFileName, blob_size, utf8_to_utf16(version).value()));
    // Icon and manifest paths are made absolute because windres runs in work_dir, where a relative
    // path would point elsewhere.
    write_text_file(work_dir / "resources.rc",
                    resource_script({fs::absolute(icon_path(settings)).string(),
                                     fs::absolute(settings.runtime_dir / "app.manifest").string(), settings.name,
                                     settings.version}));

    const std::string& prefix = settings.cross_prefix;
    run_tool({prefix + "gcc", "-c", "payload.S", "-o", "payload.o"}, work_dir);
    // The code page makes windres read the script as UTF-8, so a program name with non-ASCII
    // letters survives.
    run_tool({prefix + "windres", "--codepage=65001", "-O", "coff", "resources.rc", "-o", "resources.o"}, work_dir);

    const fs::path runtime = fs::absolute(settings.runtime_dir);
    const std::string executable = "linked.exe";
    // The linker searches static libraries from left to right, so objects come first and a library
    // must stand before those it draws on. Leaving out the timestamp keeps equal inputs from
    // giving different bytes.
    run_tool({prefix + "g++", "-static", "-municode", settings.gui ? "-mwindows" : "-mconsole", "-s",
              "-Wl,--no-insert-timestamp", "-o", executable, "payload.o", fs::absolute(entry_object(settings)).string(),
              "resources.o", "-L" + runtime.string(), "-ltarnwick_core", "-lzstd_decoder", "-lshell32", "-ladvapi32",
              "-luser32", "-lkernel32"},
             work_dir);
    return work_dir / executable;
}

}  // namespace tarnwick::pack
