#include <cstdio>
#include <string>

#include "commands.h"
#include "payload_verify.h"
#include "platform.h"

namespace tarnwick::pack {

int run_verify_command(const CommandLine& line) {
    const PayloadView payload = open_payload(line.input);
    const VerifiedPayload verified = verify_payload(payload, line.input);
    const std::string frames = verified.data_frames ? ", " + std::to_string(verified.data_frames) + " frames" : "";
    std::printf("OK: %s: %llu entries, %llu content bytes, %llu stream bytes, %llu frame bytes, blob %llu bytes%s\n",
                path_text(line.input).c_str(), static_cast<unsigned long long>(verified.entries),
                static_cast<unsigned long long>(verified.content_bytes),
                static_cast<unsigned long long>(verified.stream_bytes),
                static_cast<unsigned long long>(payload.blob.frame_size),
                static_cast<unsigned long long>(verified.blob_size), frames.c_str());
    return 0;
}

}  // namespace tarnwick::pack
