// What a harness sets and reads of the shim in which the launcher's readers
// run natively: the payload blob, the environment, the files the launcher
// writes (kept in memory), and how a run of launcher code ended.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// Back to the start: no files, no folders, no environment, no payload, a
// clean launcher state (run_directory "C:\run", no console event).
void shim_reset();

// The blob that payload_blob_address() and payload_blob_size() answer.
void shim_set_payload(const unsigned char* blob, uint64_t size);

void shim_set_environment(const std::u16string& name, const std::u16string& value);

// Every file that the launcher created, in order, with what it wrote; a
// path created twice is there twice.
struct ShimFile {
    std::u16string path;
    std::string content;
};
const std::vector<ShimFile>& shim_files_written();
// Handles still open.
int shim_open_files();

// Runs body; answers nullptr when it returned, else how the launcher ended
// the run: the message of the reporter that was called (its text, or for
// the reporters without one of their own, their name) or "abort".
using ShimBody = void (*)(void*);
const char* shim_run_body(ShimBody body, void* context);

template <typename Body>
const char* launcher_ending(Body&& body)
{
    return shim_run_body([](void* context) { (*static_cast<Body*>(context))(); }, &body);
}

inline const wchar_t* wide(const std::u16string& text)
{
    return reinterpret_cast<const wchar_t*>(text.c_str());
}
inline std::u16string u16(const wchar_t* text)
{
    return text == nullptr ? std::u16string() : std::u16string(reinterpret_cast<const char16_t*>(text));
}
