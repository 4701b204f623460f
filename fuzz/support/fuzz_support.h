#pragma once

// What every fuzz target shares: reading the fuzzer's bytes as fields, and
// the two outcomes a reader may have. A reader either accepts its input or
// refuses it with the error its caller turns into a message; anything else
// (a crash, a sanitizer report, an exception of another kind, an ended
// process, a property of the output that does not hold) is a finding, and
// libFuzzer stops with the input that caused it.

#include <cstddef>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace tarnwick::fuzz {

// Reports a finding: prints what did not hold and aborts, which libFuzzer
// records as a crash with the input.
[[noreturn]] void finding(const std::string& what);

#define FUZZ_CHECK(condition, what)                                    \
    do {                                                               \
        if (!(condition)) ::tarnwick::fuzz::finding(std::string(what)); \
    } while (0)

// Runs read and answers whether it accepted its input (true) or refused it
// with one of the errors listed as Refusals (false). Any other exception is
// a finding.
template <typename... Refusals, typename Read>
bool accepts(Read&& read) {
    try {
        read();
        return true;
    } catch (const std::exception& error) {
        if ((... || (dynamic_cast<const Refusals*>(&error) != nullptr))) return false;
        finding(std::string("an exception that is not a refusal: ") + error.what());
    }
}

// Bytes in an allocation of exactly their size, so that AddressSanitizer
// sees a read one byte past their end (a std::string keeps a terminator
// and spare capacity behind its bytes).
class ExactBytes {
public:
    explicit ExactBytes(std::string_view bytes);
    std::string_view view() const { return {data_.get(), size_}; }

private:
    std::unique_ptr<char[]> data_;
    std::size_t size_;
};

// A folder of this process's own below the temporary folder (TMPDIR), made
// on first use and removed when the process ends normally; scripts/fuzz
// gives every run a TMPDIR of its own and removes it, also after a finding.
const std::filesystem::path& scratch_folder();

// The fuzzer's bytes taken front to back as fields; past the end every
// field reads as zero, so any input describes something.
class FuzzInput {
public:
    FuzzInput(const std::uint8_t* data, std::size_t size)
        : bytes_(reinterpret_cast<const char*>(data), size) {}

    std::uint8_t byte();
    std::uint16_t u16();
    std::uint32_t u32();
    // A number in [low, high].
    std::uint64_t in_range(std::uint64_t low, std::uint64_t high);
    bool flag() { return (byte() & 1) != 0; }
    // At most n bytes, fewer at the end.
    std::string_view take(std::size_t n);
    std::string_view rest() { return take(bytes_.size()); }
    bool empty() const { return bytes_.empty(); }

private:
    std::string_view bytes_;
};

}  // namespace tarnwick::fuzz
