// Whole numbers typed as text, against a reference built from the pattern of the form and the
// standard library's conversion; every 32-bit number reads back from its decimal and "$" forms.

#include "FuzzCheck.h"

#include "app/IntegerText.h"

#include <charconv>
#include <cstring>
#include <regex>

namespace {

std::optional<int32_t> reference(const std::string &text)
{
    static const std::regex form(R"( *([+-]?)(?:\$([0-9A-Fa-f]+)|0[xX]([0-9A-Fa-f]+)|([0-9]+)))");
    std::smatch parts;
    if (!std::regex_match(text, parts, form))
        return std::nullopt;
    const bool negative = parts.str(1) == "-";
    const bool hex = parts[2].matched || parts[3].matched;
    const std::string digits = parts[2].matched ? parts.str(2) : parts[3].matched ? parts.str(3) : parts.str(4);
    uint64_t magnitude = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude, hex ? 16 : 10);
    if (error != std::errc() || end != digits.data() + digits.size() || magnitude > 0xFFFFFFFFu)
        return std::nullopt;
    if (hex) {
        // The 32-bit pattern, negated as a pattern.
        const auto pattern = static_cast<uint32_t>(magnitude);
        return static_cast<int32_t>(negative ? 0u - pattern : pattern);
    }
    const int64_t value = negative ? -static_cast<int64_t>(magnitude) : static_cast<int64_t>(magnitude);
    if (value < INT32_MIN || value > INT32_MAX)
        return std::nullopt;
    return static_cast<int32_t>(value);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 64)
        return 0;
    const std::string text(reinterpret_cast<const char *>(data), size);
    const auto parsed = IntegerText::parse(text);
    FUZZ_CHECK(parsed == reference(text));
    try {
        const int32_t value = IntegerText::toInt(text);
        FUZZ_CHECK(parsed && *parsed == value);
    } catch (const IntegerText::ConversionError &e) {
        FUZZ_CHECK(!parsed);
        // The message is a C string: it shows the text up to a NUL byte.
        const std::string message = "'" + text + "' is not a valid integer value";
        FUZZ_CHECK(std::strcmp(e.what(), message.c_str()) == 0);
    }

    if (size >= 4) {
        int32_t number;
        std::memcpy(&number, data, sizeof number);
        FUZZ_CHECK(IntegerText::parse(std::to_string(number)) == number);
        char hex[16];
        std::snprintf(hex, sizeof hex, "$%X", static_cast<uint32_t>(number));
        FUZZ_CHECK(IntegerText::parse(hex) == number);
        std::snprintf(hex, sizeof hex, "  0x%08x", static_cast<uint32_t>(number));
        FUZZ_CHECK(IntegerText::parse(hex) == number);
    }
    return 0;
}
