// Marker extraction against the rule's second reading: search from the start, record every
// find and go on one character behind its first character; the last find is the span.

#include "FuzzCheck.h"

#include "presence/ParseString.h"

namespace {

// Overlapping finds count: for "aa" in "aaa" the finds are at 0 and 1, so the span ends as Start
// 2, After 4.
TMarkerSpan lastBySearchingOn(std::string_view text, std::string_view marker)
{
    TMarkerSpan span;
    if (marker.empty() || text.empty())
        return span;
    for (size_t from = 0; from < text.size(); ++from) {
        const size_t found = text.find(marker, from);
        if (found == std::string_view::npos)
            break;
        // Positions count from 1, which leaves Start 0 to mean that nothing was found; After is
        // the position just behind the marker.
        span.Start = static_cast<int32_t>(found + 1);
        span.After = span.Start + static_cast<int32_t>(marker.size());
        // The loop's increment then resumes the search at found + 1.
        from = found;
    }
    return span;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Fuzz::Input input(data, size);
    const std::string_view startMarker = input.text(24);
    const std::string_view endMarker = input.text(24);
    const std::string_view text = input.rest();

    const TMarkerSpan s = LocateMarker(text, startMarker);
    const TMarkerSpan reference = lastBySearchingOn(text, startMarker);
    FUZZ_CHECK(s.Start == reference.Start && s.After == reference.After);
    const TMarkerSpan e = lastBySearchingOn(text, endMarker);
    FUZZ_CHECK(LocateMarker(text, endMarker).Start == e.Start);

    // A preset value shows whether ExtractBetween leaves the output alone when the start marker is
    // empty or absent.
    const std::string before = "\x01kept\xff";
    std::string output = before;
    ExtractBetween(text, startMarker, endMarker, output);
    if (s.Start == 0) {
        FUZZ_CHECK(output == before);
        return 0;
    }
    // Back to an offset from 0: in "<a>x</a>" After is 4, the offset 3, and an end marker at 5
    // gives length 1, "x".
    const auto after = static_cast<size_t>(s.After - 1);
    // Without an end marker the output runs to the end of the text; one starting before After
    // empties it.
    if (e.Start == 0)
        FUZZ_CHECK(output == text.substr(after));
    else if (e.Start >= s.After)
        FUZZ_CHECK(output == text.substr(after, static_cast<size_t>(e.Start - s.After)));
    else
        FUZZ_CHECK(output.empty());
    return 0;
}
