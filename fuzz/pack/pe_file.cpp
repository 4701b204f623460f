// The PE reader that 'exe' runs over the module or program it packs and
// the DLLs they import, and what it takes from them, any bytes: the checks
// of a module and of a program, the exported and imported names, the icon
// group and the version block. A module that passes exports run_code under
// that name and is an x86-64 DLL; a program that passes is an x86-64 or x86
// image and no DLL; an icon taken is one the icon reader accepts, whose
// images are the file's bytes.

#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "pack_error.h"
#include "pe_file.h"
#include "program_resources.h"
#include "start_file_check.h"

using namespace tarnwick::pack;
using tarnwick::fuzz::accepts;
using tarnwick::fuzz::ExactBytes;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const ExactBytes file(std::string_view(reinterpret_cast<const char*>(data), size));
    const PeFile image(file.view());
    const std::vector<std::string> exports = image.export_names();
    const std::vector<std::string> imports = image.imported_dlls();
    for (const std::string& name : exports) FUZZ_CHECK(name.find('\0') == std::string::npos, "a NUL in a name");

    if (accepts<PackError>([&] { check_module_image(image, "fuzz.dll"); })) {
        bool run_code = false;
        for (const std::string& name : exports) run_code = run_code || name == "run_code";
        FUZZ_CHECK(image.valid() && image.is_dll() && image.machine() == kMachineX64 && run_code,
                   "a module passes that is no x86-64 DLL exporting run_code");
    }
    if (accepts<PackError>([&] { check_program_image(image, "fuzz.exe"); })) {
        FUZZ_CHECK(image.valid() && !image.is_dll() &&
                       (image.machine() == kMachineX64 || image.machine() == kMachineX86),
                   "a program passes that is no x86-64 or x86 program");
    }
    if (const auto icon = program_icon(image)) {
        FUZZ_CHECK(!icon->empty(), "an icon of no images");
        for (const IconImage& picture : *icon) {
            FUZZ_CHECK(file.view().find(picture.data) != std::string_view::npos, "an image that is not the file's");
        }
    }
    VersionBlock block;
    block.name = "fuzz";
    if (take_program_version(image, block)) {
        // The strings are cut to a length the launcher's block can hold.
        for (const std::u16string* text : {&block.company, &block.description, &block.copyright, &block.product,
                                           &block.file_version_text, &block.product_version_text}) {
            FUZZ_CHECK(text->size() <= 1024, "a version string longer than the launcher's block takes");
        }
        FUZZ_CHECK(version_resource(block).size() < 65536, "a version block too large for its length field");
    }
    return 0;
}
