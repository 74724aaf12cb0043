#pragma once
// Cutting a value out of a fetched text between a start marker and an end marker.

#include <cstdint>
#include <string>
#include <string_view>

// Where one marker stands in one text; positions count from 1, 0 means "does not occur".
struct TMarkerSpan {
    int32_t Start = 0;
    int32_t After = 0;
};

// The marker's last occurrence in the text (occurrences may overlap).
TMarkerSpan LocateMarker(std::string_view text, std::string_view marker);

// Puts into `output` what stands between the last start marker and the last end marker. When the
// start marker is absent, `output` keeps what the caller put into it.
void ExtractBetween(std::string_view text, std::string_view startMarker,
                    std::string_view endMarker, std::string &output);
