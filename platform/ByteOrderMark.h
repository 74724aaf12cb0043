#pragma once
// The UTF-8 byte-order mark (EF BB BF) that editors write at the start of a file saved "in UTF-8":
// it is not part of the first line of the program's text files.

#include <string_view>

namespace ByteOrderMark {

inline constexpr std::string_view Bytes = "\xEF\xBB\xBF";

// `text` without a mark at its start.
constexpr std::string_view skipped(std::string_view text)
{
    return text.starts_with(Bytes) ? text.substr(Bytes.size()) : text;
}

} // namespace ByteOrderMark
