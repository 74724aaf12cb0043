// The value forms of settings.ini: a stored number always brings a spin edit into its range or
// leaves it alone; truth values and the four-number placement values read back as written.

#include "FuzzCheck.h"

#include "app/Extended80.h"
#include "app/IniFile.h"
#include "app/IntegerText.h"
#include "app/SettingsValues.h"

#include <cmath>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Fuzz::Input input(data, size);
    const int low = static_cast<int8_t>(input.byte()) * 1000;
    const int high = low + input.byte() * 500;
    const std::string_view text = input.rest();

    const auto number = SettingsValues::readNumber(text, low, high);
    const auto decoded = Extended80::decode(text);
    FUZZ_CHECK(number.has_value() == (decoded && !std::isnan(*decoded)));
    if (number) {
        FUZZ_CHECK(*number >= low && *number <= high);
        if (*decoded >= low && *decoded <= high)
            FUZZ_CHECK(std::fabs(*number - *decoded) <= 0.5);
    }
    // A value the program writes reads back unchanged.
    const int clamped = std::min(std::max(low + static_cast<int>(size), low), high);
    FUZZ_CHECK(SettingsValues::readNumber(SettingsValues::writeNumber(clamped), low, high) == clamped);

    // Truth values: the six words in any letter case, else a whole number.
    const auto truth = SettingsValues::readTruth(text);
    bool word = false;
    for (const char *w : {"TRUE", "YES", "Y", "FALSE", "NO", "N"})
        word = word || IniFile::sameName(text, w);
    FUZZ_CHECK(truth.has_value() == (word || IntegerText::parse(text).has_value()));
    FUZZ_CHECK(SettingsValues::readTruth(SettingsValues::writeTruth(size % 2)) == bool(size % 2));
    const SettingsValues::Four fallback{1, 2, 3, 4};
    const auto four = SettingsValues::readFour(text, fallback);
    const auto again = SettingsValues::readFour(SettingsValues::writeFour(four), {0, 0, 0, 0});
    FUZZ_CHECK(again == four);
    return 0;
}
