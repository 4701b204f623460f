#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick::pack {

// How a launcher starts its application, as the stub's records
// tarnwick_start_command and tarnwick_start_options hold it
// (launcher/start_command.h): an empty command is a module start (the
// payload's first entry is a DLL whose run_code is called); otherwise the
// program's entry path and its run arguments, NUL-terminated one after
// another and ended by an empty string, all within kStartCommandUnits.
inline constexpr std::size_t kStartCommandUnits = 8192;
// Bit of tarnwick_start_options: Ctrl+C and Ctrl+Break are the application's.
inline constexpr std::uint32_t kConsoleEventsToApplication = 1;

struct StartCommand {
    std::u16string program;             // an entry path, "\"-separated
    std::vector<std::u16string> args;   // as given; "{APP_DIR}" stays as it is
};

// The units the record holds, terminators included.
std::size_t start_command_units(const StartCommand& command);

// The record's units for a program start; throws a PackError when they do
// not fit in kStartCommandUnits.
std::u16string encode_start_command(const StartCommand& command);

// A record as a launcher reads it: nullopt for a module start; throws a
// PackError when no empty string ends it within the record.
std::optional<StartCommand> decode_start_command(std::u16string_view record);

// The little-endian UTF-16 units of a record's bytes (an odd last byte is
// left out), and the options record's value.
std::u16string units_of(std::string_view bytes);
std::uint32_t read_start_options(std::string_view bytes);

// Lines for 'list': "start: module PATH" or "start: program PATH", then
// a "run-arg: ARG" line per argument, then "ctrl-c: program" or
// "ctrl-c: launcher" (whose turn Ctrl+C and Ctrl+Break are).
std::string describe_start(const std::optional<StartCommand>& command, std::u16string_view first_entry,
                           std::uint32_t options);

}  // namespace tarnwick::pack
