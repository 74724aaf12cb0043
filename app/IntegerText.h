#pragma once
// Whole numbers typed as text: optional leading blanks, an optional sign, decimal digits, or
// hexadecimal digits behind "$" or "0x".

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace IntegerText {

// The number, or nothing when the text is not such a number or leaves the 32-bit range.
std::optional<int32_t> parse(std::string_view text);

// The failure raised for a text that is not a whole number; `where` (a key and its file, say)
// follows the message in parentheses when given.
class ConversionError : public std::runtime_error
{
public:
    explicit ConversionError(const std::string &text, const std::string &where = {})
        : std::runtime_error("'" + text + "' is not a valid integer value"
                             + (where.empty() ? std::string() : " (" + where + ")"))
    {
    }
};

// parse(), raising ConversionError on failure.
int32_t toInt(const std::string &text);

} // namespace IntegerText
