#include <cstdio>

#include "commands.h"
#include "payload_extract.h"
#include "platform.h"

namespace tarnwick::pack {

int run_extract_command(const CommandLine& line) {
    const PayloadView payload = open_payload(line.input);
    const std::uint64_t count = extract_payload(payload, line.input, line.output);
    std::printf("extracted %llu entries to %s\n", static_cast<unsigned long long>(count),
                path_text(line.output).c_str());
    return 0;
}

}  // namespace tarnwick::pack
