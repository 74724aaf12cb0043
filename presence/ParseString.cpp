#include "presence/ParseString.h"

#include <cstring>

TMarkerSpan LocateMarker(std::string_view text, std::string_view marker)
{
    if (marker.empty() || text.empty() || marker.size() > text.size())
        return {};
    // From the end: each place where the whole marker fits and its first byte stands, the rest
    // compared there (a record is read twice a pass for each friend).
    const char first = marker.front();
    for (size_t at = text.size() - marker.size() + 1; at-- > 0;) {
        if (text[at] == first && std::memcmp(text.data() + at + 1, marker.data() + 1, marker.size() - 1) == 0) {
            const auto start = static_cast<int32_t>(at + 1);
            return {start, start + static_cast<int32_t>(marker.size())};
        }
    }
    return {};
}

void ExtractBetween(std::string_view text, std::string_view startMarker,
                    std::string_view endMarker, std::string &output)
{
    const TMarkerSpan s = LocateMarker(text, startMarker);
    const TMarkerSpan e = LocateMarker(text, endMarker);
    if (s.Start == 0)
        return;
    const size_t from = static_cast<size_t>(s.After - 1);
    if (e.Start == 0)
        output.assign(text.substr(from));
    else if (e.Start >= s.After)
        output.assign(text.substr(from, static_cast<size_t>(e.Start - s.After)));
    else
        output.clear();
}
