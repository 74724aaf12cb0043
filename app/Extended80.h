#pragma once
// The 80-bit extended-precision number (sign bit, 15-bit exponent biased by 16383, 64-bit
// significand with an explicit integer bit) as the text settings.ini holds it: its ten bytes in
// little-endian order, two upper-case hexadecimal digits each.
//
// The fields are built and taken apart by bit arithmetic on a 64-bit double; the bytes of a
// `long double` are never copied, since its size and layout differ between compilers and
// processors.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace Extended80 {

using Bytes = std::array<uint8_t, 10>;

// The ten bytes of a value (exact for every double).
Bytes fromDouble(double value);
// The value of ten bytes, rounded to the nearest double; infinities and NaN come back as such.
double toDouble(const Bytes &bytes);

// The 20 upper-case hexadecimal digits of a value.
std::string encode(double value);
// The value of exactly 20 hexadecimal digits in either letter case; nothing for any other text.
std::optional<double> decode(std::string_view text);

} // namespace Extended80
