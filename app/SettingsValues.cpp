/*
 * Turns settings values into stored text and back, with free functions that share no state. The
 * single-value readers return an empty optional for text they can't use, so the caller decides
 * what happens then; the four-number reader fills gaps from its fallback instead.
 */
#include "app/SettingsValues.h"

#include "app/Extended80.h"
#include "app/IniFile.h"
#include "app/IntegerText.h"

#include <cmath>
#include <vector>

namespace SettingsValues {

std::string writeTruth(bool ticked)
{
    return ticked ? "TRUE" : "FALSE";
}

std::optional<bool> readTruth(std::string_view text)
{
    for (const char *word : {"TRUE", "YES", "Y"})
        if (IniFile::sameName(text, word))
            return true;
    for (const char *word : {"FALSE", "NO", "N"})
        if (IniFile::sameName(text, word))
            return false;
    if (const auto number = IntegerText::parse(text))
        return *number != 0;
    return std::nullopt;
}

std::string writeNumber(int value)
{
    return Extended80::encode(static_cast<double>(value));
}

std::optional<int> readNumber(std::string_view text, int minimum, int maximum)
{
    const auto decoded = Extended80::decode(text);
    // NaN must go here: it fails both range comparisons below and would reach the cast.
    if (!decoded || std::isnan(*decoded))
        return std::nullopt;
    const double value = *decoded;
    // Limits come before the cast, since converting an infinity or an oversized double to int is
    // undefined. With 5 to 100, 250 gives 100 and 30.5 gives 30.
    if (value <= minimum)
        return minimum;
    if (value >= maximum)
        return maximum;
    // Rounded in the default mode, to nearest with halves to even.
    return static_cast<int>(std::nearbyint(value));
}

std::string writeFour(const Four &numbers)
{
    std::string text;
    for (size_t i = 0; i < numbers.size(); ++i) {
        if (i)
            text += ',';
        text += std::to_string(numbers[i]);
    }
    return text;
}

Four readFour(std::string_view text, const Four &fallback)
{
    std::vector<std::string_view> words;
    size_t pos = 0;
    while (pos < text.size()) {
        while (pos < text.size() && (text[pos] == ',' || text[pos] == ' '))
            ++pos;
        const size_t start = pos;
        while (pos < text.size() && text[pos] != ',' && text[pos] != ' ')
            ++pos;
        // Trailing separators reach the end without starting a word.
        if (pos > start)
            words.push_back(text.substr(start, pos - start));
    }
    Four numbers = fallback;
    // Runs of separators count as one, so "10,,x 7" with fallback 1,2,3,4 gives 10,2,7,4.
    for (size_t i = 0; i < numbers.size() && i < words.size(); ++i)
        if (const auto number = IntegerText::parse(words[i]))
            numbers[i] = *number;
    return numbers;
}

std::string screenSuffix(int width, int height)
{
    return "(" + std::to_string(width) + "x" + std::to_string(height) + ")";
}

} // namespace SettingsValues
