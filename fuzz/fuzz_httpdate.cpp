// HTTP dates as a fetch reads Last-Modified and Date (HttpClient::parseDate): the form servers
// send today read directly (HttpClient::parseFixdate), every other form by libcurl's
// curl_getdate. Whatever the text, parseDate reads what curl_getdate reads of it (less the
// blanks around it), and the direct reader reads only what curl_getdate reads the same; it reads
// a date exactly when the text is that form with a day the calendar has, an hour, a minute and a
// second (60: a leap second) in range, from 1583 on. The first byte chooses:
//   even: the rest as a header's value, as it came;
//   odd:  a date of that form built from the rest: a day name, the day, a month name, the year,
//         the time (two digits each, any of 00-99, or a byte as it came), a blank or not around.

#include "FuzzCheck.h"

#include "platform/HttpClient.h"

#include <curl/curl.h>

#include <chrono>
#include <optional>
#include <string>

namespace {

constexpr const char *DayNames[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
constexpr const char *MonthNames[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Two characters: digits 00-99 most of the time, else the two bytes as they came.
std::string twoDigits(Fuzz::Input &input)
{
    const uint8_t b = input.byte();
    if (b < 200)
        return {char('0' + b % 100 / 10), char('0' + b % 10)};
    return {char(input.byte()), char(input.byte())};
}

std::string name(Fuzz::Input &input, const char *const *names, size_t count)
{
    const uint8_t b = input.byte();
    if (b < 240)
        return names[b % count];
    const std::string_view odd = input.take(3);
    return std::string(odd);
}

std::string builtDate(Fuzz::Input &input)
{
    const uint8_t blanks = input.byte();
    std::string text = blanks & 1 ? " " : "";
    text += name(input, DayNames, 7) + ", " + twoDigits(input) + " " + name(input, MonthNames, 12) + " "
        + twoDigits(input) + twoDigits(input) + " " + twoDigits(input) + ":" + twoDigits(input) + ":"
        + twoDigits(input) + " GMT";
    if (blanks & 2)
        text += "\t";
    return text;
}

// What curl_getdate reads, as the program takes it: nothing for its -1.
std::optional<long long> curlReads(const std::string &text)
{
    const time_t seconds = curl_getdate(text.c_str(), nullptr);
    if (seconds == -1)
        return std::nullopt;
    return static_cast<long long>(seconds);
}

std::optional<long long> secondsOf(const std::optional<std::chrono::sys_seconds> &read)
{
    if (!read)
        return std::nullopt;
    return static_cast<long long>(read->time_since_epoch().count());
}

std::string trimmed(std::string text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.erase(text.begin());
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.pop_back();
    return text;
}

int number(const std::string &text, size_t at, size_t digits)
{
    int value = 0;
    for (size_t i = at; i < at + digits; ++i) {
        if (text[i] < '0' || text[i] > '9')
            return -1;
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

int indexOf(const std::string &word, const char *const *names, size_t count)
{
    for (size_t i = 0; i < count; ++i) {
        if (word == names[i])
            return static_cast<int>(i);
    }
    return -1;
}

// Whether the direct reader should read `text`: the form, and a date the calendar has, told
// here by counting (not by std::chrono, which the reader uses).
bool readable(const std::string &text)
{
    if (text.size() != 29 || text.substr(3, 2) != ", " || text[7] != ' ' || text[11] != ' ' || text[16] != ' '
        || text[19] != ':' || text[22] != ':' || text.substr(25) != " GMT")
        return false;
    const int month = indexOf(text.substr(8, 3), MonthNames, 12);
    const int day = number(text, 5, 2), year = number(text, 12, 4);
    const int hour = number(text, 17, 2), minute = number(text, 20, 2), second = number(text, 23, 2);
    if (indexOf(text.substr(0, 3), DayNames, 7) < 0 || month < 0 || year < 1583 || hour < 0 || hour > 23
        || minute < 0 || minute > 59 || second < 0 || second > 60)
        return false;
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    const int inMonth = days[month] + (month == 1 && leap ? 1 : 0);
    // The second before 1970 is left to libcurl, which reads it as the next one.
    const bool lastOf1969 = year == 1969 && month == 11 && day == 31 && hour == 23 && minute == 59 && second == 59;
    return day >= 1 && day <= inMonth && !lastOf1969;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 200)
        return 0;
    Fuzz::Input input(data, size);
    const uint8_t choice = input.byte();
    const std::string value = choice % 2 == 0 ? std::string(input.rest()) : builtDate(input);
    // libcurl reads a C string: what follows a NUL is not seen by it.
    if (value.find('\0') != std::string::npos)
        return 0;
    const std::string bare = trimmed(value);

    const auto read = secondsOf(HttpClient::parseDate(value));
    FUZZ_CHECK(read == curlReads(bare));

    const auto direct = secondsOf(HttpClient::parseFixdate(bare));
    FUZZ_CHECK(direct.has_value() == readable(bare));
    if (direct) {
        FUZZ_CHECK(direct == curlReads(bare));
        FUZZ_CHECK(direct == read);
    }
    // The direct reader takes the form exactly, no blank around it.
    if (bare != value)
        FUZZ_CHECK(!HttpClient::parseFixdate(value));
    return 0;
}
