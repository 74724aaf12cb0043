#include "app/Extended80.h"

#include "platform/PercentEncoding.h"

#include <bit>
#include <cmath>
#include <limits>

static_assert(std::numeric_limits<double>::is_iec559, "double must be an IEEE 754 binary64");

namespace Extended80 {

namespace {

constexpr int DoubleBias = 1023;
constexpr int ExtendedBias = 16383;
constexpr uint64_t IntegerBit = uint64_t{1} << 63;

Bytes pack(bool negative, uint16_t exponent, uint64_t significand)
{
    Bytes bytes{};
    for (int i = 0; i < 8; ++i)
        bytes[static_cast<size_t>(i)] = static_cast<uint8_t>(significand >> (8 * i));
    const uint16_t top = static_cast<uint16_t>((negative ? 0x8000u : 0u) | (exponent & 0x7FFFu));
    bytes[8] = static_cast<uint8_t>(top & 0xFF);
    bytes[9] = static_cast<uint8_t>(top >> 8);
    return bytes;
}

// The double nearest to significand * 2^scale, ties to even, rounded once: converting the 64-bit
// significand first and scaling it afterwards would round twice where the result is subnormal.
double nearestDouble(uint64_t significand, int scale)
{
    if (significand == 0)
        return 0.0;
    // Normalised: the value lies in [2^top, 2^(top + 1)).
    const int leading = std::countl_zero(significand);
    significand <<= leading;
    scale -= leading;
    const int top = scale + 63;
    if (top > 1023)
        return std::numeric_limits<double>::infinity();
    // Bits to drop: 11 keep a double's 53; below 2^-1022 one more for every step down.
    const int drop = top >= -1022 ? 11 : 11 + (-1022 - top);
    if (drop > 64)
        return 0.0;
    uint64_t kept;
    if (drop == 64) {
        // Between half the smallest subnormal and the smallest subnormal: a tie goes to zero.
        kept = significand > IntegerBit ? 1 : 0;
    } else {
        kept = significand >> drop;
        const uint64_t rest = significand & ((uint64_t{1} << drop) - 1);
        const uint64_t half = uint64_t{1} << (drop - 1);
        if (rest > half || (rest == half && (kept & 1)))
            ++kept;
    }
    // `kept` has at most 54 bits and the scale lands on a double's grid: ldexp is exact here
    // (or overflows to infinity, which is the nearest value then).
    return std::ldexp(static_cast<double>(kept), scale + drop);
}

} // namespace

Bytes fromDouble(double value)
{
    const uint64_t bits = std::bit_cast<uint64_t>(value);
    const bool negative = (bits >> 63) != 0;
    const int exponent = static_cast<int>((bits >> 52) & 0x7FF);
    const uint64_t fraction = bits & ((uint64_t{1} << 52) - 1);

    if (exponent == 0x7FF) {
        // Infinity keeps a bare integer bit; a NaN keeps its payload, marked quiet.
        if (fraction == 0)
            return pack(negative, 0x7FFF, IntegerBit);
        return pack(negative, 0x7FFF, IntegerBit | (uint64_t{1} << 62) | (fraction << 11));
    }
    if (exponent == 0) {
        if (fraction == 0)
            return pack(negative, 0, 0);
        // A subnormal double is a normal extended number: shift its leading one to the top.
        const int shift = std::countl_zero(fraction);
        const uint64_t significand = fraction << shift;
        // value = fraction * 2^(1 - 1023 - 52) and fraction = significand * 2^-shift.
        const int unbiased = 1 - DoubleBias - 52 + 63 - shift;
        return pack(negative, static_cast<uint16_t>(unbiased + ExtendedBias), significand);
    }
    const uint64_t significand = IntegerBit | (fraction << 11);
    return pack(negative, static_cast<uint16_t>(exponent - DoubleBias + ExtendedBias), significand);
}

double toDouble(const Bytes &bytes)
{
    uint64_t significand = 0;
    for (int i = 7; i >= 0; --i)
        significand = (significand << 8) | bytes[static_cast<size_t>(i)];
    const unsigned top = static_cast<unsigned>(bytes[8]) | (static_cast<unsigned>(bytes[9]) << 8);
    const bool negative = (top & 0x8000u) != 0;
    const int exponent = static_cast<int>(top & 0x7FFFu);

    double magnitude;
    if (exponent == 0x7FFF) {
        const uint64_t fraction = significand & ~IntegerBit;
        magnitude = fraction == 0 ? std::numeric_limits<double>::infinity()
                                  : std::numeric_limits<double>::quiet_NaN();
    } else {
        // value = significand * 2^(exponent - bias - 63); denormals use the exponent 1 - bias.
        const int scale = (exponent == 0 ? 1 : exponent) - ExtendedBias - 63;
        magnitude = nearestDouble(significand, scale);
    }
    return negative ? -magnitude : magnitude;
}

std::string encode(double value)
{
    static constexpr char Digits[] = "0123456789ABCDEF";
    const Bytes bytes = fromDouble(value);
    std::string text;
    text.reserve(20);
    for (uint8_t byte : bytes) {
        text += Digits[byte >> 4];
        text += Digits[byte & 0xF];
    }
    return text;
}

std::optional<double> decode(std::string_view text)
{
    if (text.size() != 20)
        return std::nullopt;
    Bytes bytes{};
    for (size_t i = 0; i < 10; ++i) {
        const int high = PercentEncoding::hexDigit(text[2 * i]);
        const int low = PercentEncoding::hexDigit(text[2 * i + 1]);
        if (high < 0 || low < 0)
            return std::nullopt;
        bytes[i] = static_cast<uint8_t>((high << 4) | low);
    }
    return toDouble(bytes);
}

} // namespace Extended80
