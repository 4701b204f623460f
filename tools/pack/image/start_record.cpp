#include "start_record.h"

#include "pack_error.h"
#include "payload_view.h"

namespace tarnwick::pack {

std::size_t start_command_units(const StartCommand& command) {
    std::size_t units = command.program.size() + 1 + 1;  // its terminator, the empty string's
    for (const std::u16string& arg : command.args) units += arg.size() + 1;
    return units;
}

std::u16string encode_start_command(const StartCommand& command) {
    const std::size_t units = start_command_units(command);
    if (command.program.empty()) throw PackError("a program start needs the program's path");
    for (const std::u16string& arg : command.args) {
        if (arg.empty()) throw PackError("a run argument must not be empty: an empty string ends the start command");
    }
    if (units > kStartCommandUnits) {
        throw PackError("the program's path and its --run-arg values take " + std::to_string(units) +
                        " UTF-16 units with their terminators; a launcher holds at most " +
                        std::to_string(kStartCommandUnits) + ": shorten them");
    }
    std::u16string record = command.program;
    record += u'\0';
    for (const std::u16string& arg : command.args) {
        record += arg;
        record += u'\0';
    }
    record += u'\0';
    return record;
}

std::optional<StartCommand> decode_start_command(std::u16string_view record) {
    if (record.empty() || record[0] == u'\0') return std::nullopt;
    std::vector<std::u16string> strings;
    std::size_t at = 0;
    for (;;) {
        const std::size_t end = record.find(u'\0', at);
        if (end == std::u16string_view::npos) {
            throw PackError("the launcher's start command is damaged: no empty string ends it");
        }
        if (end == at) break;
        strings.emplace_back(record.substr(at, end - at));
        at = end + 1;
    }
    StartCommand command;
    command.program = strings.front();
    command.args.assign(strings.begin() + 1, strings.end());
    return command;
}

std::u16string units_of(std::string_view bytes) {
    std::u16string units;
    for (std::size_t at = 0; at + 2 <= bytes.size(); at += 2) {
        units += static_cast<char16_t>(static_cast<unsigned char>(bytes[at]) |
                                       (static_cast<unsigned char>(bytes[at + 1]) << 8));
    }
    return units;
}

std::uint32_t read_start_options(std::string_view bytes) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4 && i < bytes.size(); ++i) {
        value |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])) << (8 * i);
    }
    return value;
}

std::string describe_start(const std::optional<StartCommand>& command, std::u16string_view first_entry,
                           std::uint32_t options) {
    std::string text;
    if (command) {
        text = "start: program " + printable_entry_path(command->program) + "\n";
        for (const std::u16string& arg : command->args) text += "run-arg: " + printable_entry_path(arg) + "\n";
    } else {
        text = "start: module " + printable_entry_path(first_entry) + "\n";
    }
    text += (options & kConsoleEventsToApplication) != 0 ? "ctrl-c: program\n" : "ctrl-c: launcher\n";
    return text;
}

}  // namespace tarnwick::pack
