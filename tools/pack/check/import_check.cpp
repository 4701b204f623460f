#include "import_check.h"

#include <deque>
#include <map>
#include <set>

#include "pack_error.h"
#include "payload_view.h"
#include "pe_file.h"
#include "utf16.h"
#include "windows_dlls.h"

namespace tarnwick::pack {

namespace {

std::u16string folder_of(std::u16string_view entry_path) {
    const std::size_t cut = entry_path.rfind(u'\\');
    return std::u16string(cut == std::u16string_view::npos ? std::u16string_view() : entry_path.substr(0, cut));
}

std::u16string name_of(std::u16string_view entry_path) {
    const std::size_t cut = entry_path.rfind(u'\\');
    return std::u16string(cut == std::u16string_view::npos ? entry_path : entry_path.substr(cut + 1));
}

struct Importer {
    const SourceFile* file;
    std::string chain;  // "app.exe -> libfoo.dll"
    const PeFile* image;
};

}  // namespace

std::vector<std::string> check_imports(const std::vector<SourceFile>& files, const SourceFile& start,
                                       const PeFile& start_image) {
    // The DLLs beside the start file, by their folded names.
    const std::u16string folder = fold_case(folder_of(start.entry_path));
    std::map<std::u16string, const SourceFile*> beside;
    for (const SourceFile& file : files) {
        if (fold_case(folder_of(file.entry_path)) == folder) beside.emplace(fold_case(name_of(file.entry_path)), &file);
    }
    const std::string start_name = printable_entry_path(name_of(start.entry_path));

    std::vector<std::string> warnings;
    std::set<std::u16string> warned;
    std::set<const SourceFile*> seen = {&start};
    std::deque<PeFile> read;  // the folder's DLLs, where the queue's entries point
    std::deque<Importer> pending;
    pending.push_back({&start, start_name, &start_image});
    const std::uint16_t start_machine = start_image.machine();
    while (!pending.empty()) {
        const Importer importer = pending.front();
        pending.pop_front();
        const PeFile& image = *importer.image;
        const std::string importer_name = printable_entry_path(name_of(importer.file->entry_path));
        const std::vector<std::string> imports = image.imported_dlls();
        if (!image.damaged().empty()) {
            throw PackError(importer_name + "'s " + image.damaged() + " is damaged", importer.file->source);
        }
        for (const std::string& name : imports) {
            const auto wide = utf8_to_utf16(name);
            std::u16string folded = wide ? fold_case(*wide) : std::u16string();
            // The loader adds ".dll" to a name without an extension.
            if (wide && folded.find(u'.') == std::u16string::npos) folded += u".DLL";
            const auto found = wide ? beside.find(folded) : beside.end();
            if (found == beside.end()) {
                const WindowsDll kind = classify_windows_dll(name);
                if (kind == WindowsDll::system) continue;
                if (kind == WindowsDll::redistributable) {
                    if (warned.insert(fold_case(wide.value_or(u""))).second) {
                        warnings.push_back(importer_name + " imports " + name +
                                           ", a redistributable runtime: it starts only where that runtime is "
                                           "installed; put " + name + " beside " + start_name + " to ship it");
                    }
                    continue;
                }
                std::string message = importer_name + " imports " + name +
                                      ", which is neither in the folder nor part of Windows";
                if (importer.file != &start) message += " (" + importer.chain + " -> " + name + ")";
                throw PackError(message + ": put it beside " + start_name +
                                ", or give --no-check if the machines it runs on have it");
            }
            const SourceFile* dll = found->second;
            if (!seen.insert(dll).second) continue;
            const PeFile& dll_image = read.emplace_back(PeFile::read_file(dll->source));
            if (!dll_image.valid()) {
                throw PackError(importer_name + " imports " + name + ", but the folder's " + name +
                                    " is not a PE file",
                                dll->source);
            }
            if (dll_image.machine() != start_machine) {
                throw PackError(importer_name + " imports " + name + ", but the folder's " + name +
                                    " is built for " + machine_name(dll_image.machine()) + ", not for " +
                                    machine_name(start_machine) + " like " + start_name,
                                dll->source);
            }
            pending.push_back({dll, importer.chain + " -> " + name, &dll_image});
        }
    }
    return warnings;
}

}  // namespace tarnwick::pack
