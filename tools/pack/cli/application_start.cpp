#include "application_start.h"

#include <cstdio>
#include <optional>

#include "blob_layout.h"
#include "blob_locator.h"
#include "entry_reader.h"
#include "frame_reader.h"
#include "import_check.h"
#include "pack_error.h"
#include "payload_view.h"
#include "pe_file.h"
#include "platform.h"
#include "program_resources.h"
#include "start_file_check.h"
#include "start_record.h"
#include "utf16.h"

namespace tarnwick::pack {

namespace {

std::u16string wide(const std::string& text) { return utf8_to_utf16(text).value_or(u""); }

// The records, the icon and the version block, once the start file has
// passed its checks.
void fill_settings(const CommandLine& line, const std::u16string& entry_path, const PeFile& image,
                   ImageSettings& settings) {
    const bool program = !line.program.empty();
    if (program) {
        StartCommand command;
        command.program = entry_path;
        for (const std::string& arg : line.run_args) command.args.push_back(wide(arg));
        settings.start_command = encode_start_command(command);
        settings.start_options = line.ctrl_c == CtrlC::launcher ? 0 : kConsoleEventsToApplication;
    } else if (line.ctrl_c != CtrlC::by_default) {
        settings.start_options = line.ctrl_c == CtrlC::program ? kConsoleEventsToApplication : 0;
    }

    if (program) {
        if (line.icon.empty()) settings.icon_images = program_icon(image);
        if (!line.version_given) {
            VersionBlock taken;
            if (take_program_version(image, taken)) {
                settings.version = taken.file_version;
                settings.product_version = taken.product_version;
                taken.name.clear();
                settings.version_block = taken;
            }
        }
    }
    settings.default_icon = line.icon.empty() && !settings.icon_images;
    if (!line.company.empty()) settings.version_block.company = wide(line.company);
    if (!line.description.empty()) settings.version_block.description = wide(line.description);
    if (!line.copyright.empty()) settings.version_block.copyright = wide(line.copyright);
}

void check_start_file(const CommandLine& line, const PeFile& image, const std::filesystem::path& path) {
    if (line.program.empty()) {
        check_module_image(image, path);
    } else {
        check_program_image(image, path);
    }
}

}  // namespace

void prepare_start(const CommandLine& line, const std::vector<SourceFile>& files, ImageSettings& settings) {
    const SourceFile& start = files.front();
    const PeFile image = PeFile::read_file(start.source);
    check_start_file(line, image, start.source);
    if (!line.no_check) {
        for (const std::string& warning : check_imports(files, start, image)) {
            std::fprintf(stderr, "tarnwick-pack: warning: %s\n", warning.c_str());
        }
    }
    fill_settings(line, start.entry_path, image, settings);
}

void prepare_blob_start(const CommandLine& line, std::string_view blob, const std::filesystem::path& path,
                        ImageSettings& settings) {
    if (line.program.empty()) {
        fill_settings(line, {}, PeFile(std::string_view()), settings);
        return;
    }
    const LocatedBlob located = locate_blob(blob, path);
    FrameReader frame(blob.substr(located.offset + kBlobMagic.size(), located.frame_size), path);
    EntryReader entries(frame);
    const std::optional<EntryHeader> first = entries.next();
    std::u16string given = wide(line.program);
    for (char16_t& unit : given) {
        if (unit == u'/') unit = u'\\';
    }
    if (!first || fold_case(first->path) != fold_case(given)) {
        throw PackError("--run names " + line.program + ", but the blob's first entry is " +
                            (first ? printable_entry_path(first->path) : std::string("missing")) +
                            ": pack the blob with 'blob APPDIR --run " + line.program + "'",
                        path);
    }
    std::string bytes;
    char buffer[1 << 16];
    for (std::size_t got; (got = entries.read_content(buffer, sizeof buffer)) > 0;) bytes.append(buffer, got);
    const PeFile image(bytes);
    check_program_image(image, path_from_argument(line.program));
    fill_settings(line, first->path, image, settings);
}

}  // namespace tarnwick::pack
