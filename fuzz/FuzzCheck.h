#pragma once
// What the fuzz harnesses share: a property check that stops the run and names the input, and a
// reader that cuts one input into the pieces a harness needs.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace Fuzz {

// The file being replayed (set by the replay runner; libFuzzer names its own inputs).
inline const char *currentInput = nullptr;

[[noreturn]] inline void failed(const char *property, const char *file, int line)
{
    std::fprintf(stderr, "%s:%d: property does not hold: %s\n", file, line, property);
    if (currentInput)
        std::fprintf(stderr, "input: %s\n", currentInput);
    std::fflush(stderr);
    std::abort();
}

// One fuzz input read from the front: single bytes, and texts whose length a byte gives.
class Input
{
public:
    Input(const uint8_t *data, size_t size) : Rest(reinterpret_cast<const char *>(data), size) {}

    bool empty() const { return Rest.empty(); }
    // The next byte, 0 when none is left.
    uint8_t byte()
    {
        if (Rest.empty())
            return 0;
        const auto b = static_cast<uint8_t>(Rest.front());
        Rest.remove_prefix(1);
        return b;
    }
    // A text of at most `longest` bytes: its length is the next byte, modulo longest + 1.
    std::string_view text(size_t longest = 255)
    {
        return take(byte() % (longest + 1));
    }
    std::string_view take(size_t count)
    {
        const std::string_view piece = Rest.substr(0, count);
        Rest.remove_prefix(piece.size());
        return piece;
    }
    // All that is left.
    std::string_view rest()
    {
        const std::string_view piece = Rest;
        Rest = {};
        return piece;
    }

private:
    std::string_view Rest;
};

// How often `needle` occurs in `text`, overlapping occurrences counted.
inline size_t occurrences(std::string_view text, std::string_view needle)
{
    if (needle.empty())
        return 0;
    size_t count = 0;
    for (size_t at = text.find(needle); at != std::string_view::npos; at = text.find(needle, at + 1))
        ++count;
    return count;
}

} // namespace Fuzz

#define FUZZ_CHECK(condition)                                                                      \
    do {                                                                                           \
        if (!(condition))                                                                          \
            ::Fuzz::failed(#condition, __FILE__, __LINE__);                                        \
    } while (false)
