#include "presence/ParseString.h"

TMarkerSpan LocateMarker(std::string_view text, std::string_view marker)
{
    if (marker.empty() || text.empty())
        return {};
    const auto found = text.rfind(marker);
    if (found == std::string_view::npos)
        return {};
    const auto start = static_cast<int32_t>(found + 1);
    return {start, start + static_cast<int32_t>(marker.size())};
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
