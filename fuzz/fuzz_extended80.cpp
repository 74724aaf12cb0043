// The 80-bit numbers of settings.ini: every double survives the ten bytes and the twenty digits;
// ten bytes go to the nearest double, as the processor's own 80-bit type converts them where
// there is one; only twenty hexadecimal digits are read.

#include "FuzzCheck.h"

#include "app/Extended80.h"

#include <bit>
#include <cfloat>
#include <cmath>
#include <cstring>

namespace {

bool sameDouble(double a, double b)
{
    return std::isnan(a) ? std::isnan(b) : std::bit_cast<uint64_t>(a) == std::bit_cast<uint64_t>(b);
}

bool isHexDigit(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size >= 8) {
        double value;
        std::memcpy(&value, data, sizeof value);
        FUZZ_CHECK(sameDouble(Extended80::toDouble(Extended80::fromDouble(value)), value));
        const std::string digits = Extended80::encode(value);
        FUZZ_CHECK(digits.size() == 20);
        for (const char c : digits)
            FUZZ_CHECK(isHexDigit(c) && !(c >= 'a' && c <= 'f'));
        const auto decoded = Extended80::decode(digits);
        FUZZ_CHECK(decoded && sameDouble(*decoded, value));
        if (!std::isnan(value))
            FUZZ_CHECK(Extended80::encode(*decoded) == digits);
    }

    if (size >= 10) {
        Extended80::Bytes bytes;
        std::memcpy(bytes.data(), data, bytes.size());
        const double value = Extended80::toDouble(bytes);
#if (defined(__x86_64__) || defined(__i386__)) && LDBL_MANT_DIG == 64
        // The x87 type reads the encodings it calls valid: the integer bit set unless the
        // exponent is zero. Its conversion to double rounds once, to nearest, ties to even.
        const int exponent = (bytes[8] | bytes[9] << 8) & 0x7FFF;
        const bool integerBit = (bytes[7] & 0x80) != 0;
        if (exponent == 0 || integerBit) {
            long double wide = 0;
            std::memcpy(&wide, bytes.data(), bytes.size());
            FUZZ_CHECK(sameDouble(value, static_cast<double>(wide)));
        }
#endif
    }

    const std::string_view text(reinterpret_cast<const char *>(data), size);
    bool twentyHexDigits = text.size() == 20;
    for (const char c : text)
        twentyHexDigits = twentyHexDigits && isHexDigit(c);
    FUZZ_CHECK(Extended80::decode(text).has_value() == twentyHexDigits);
    return 0;
}
