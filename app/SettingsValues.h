#pragma once
// The value forms of settings.ini: truth values, numbers, and the four-number placement values.

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace SettingsValues {

// "TRUE" or "FALSE".
std::string writeTruth(bool ticked);
// "TRUE", "YES", "Y" / "FALSE", "NO", "N" in any letter case, else a whole number (non-zero is
// ticked); nothing for any other text.
std::optional<bool> readTruth(std::string_view text);

// A spin edit's value as 20 hexadecimal digits of the 80-bit extended number.
std::string writeNumber(int value);
// The value a spin edit with the range [minimum, maximum] takes from a stored number: 20
// hexadecimal digits are decoded, rounded to a whole number (halves to even) and brought into
// the range. Any other text, and a decoded NaN, give nothing: the spin edit keeps its value.
std::optional<int> readNumber(std::string_view text, int minimum, int maximum);

using Four = std::array<int, 4>;
// Four whole numbers joined by commas.
std::string writeFour(const Four &numbers);
// Four numbers separated by commas or blanks; a missing or unreadable number takes the value of
// `fallback` at its place.
Four readFour(std::string_view text, const Four &fallback);

// "(1024x768)" for a screen of 1024 by 768 pixels.
std::string screenSuffix(int width, int height);

} // namespace SettingsValues
