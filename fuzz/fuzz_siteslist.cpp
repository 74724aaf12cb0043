// The friends list file: a list read from any bytes is read the same after a save (a byte-order
// mark before the bytes changes nothing and is not written back); typed sites (split at byte
// 0xFE) come back one row each, as SitesList::storable gives them.

#include "FuzzCheck.h"

#include "platform/ByteOrderMark.h"
#include "presence/SitesList.h"

#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string_view bytes(reinterpret_cast<const char *>(data), size);

    const std::vector<std::string> read = SitesList::parse(bytes);
    const std::string written = SitesList::format(read);
    FUZZ_CHECK(SitesList::parse(written) == read);
    // A byte-order mark before the file changes nothing, and is never written.
    FUZZ_CHECK(!written.starts_with(ByteOrderMark::Bytes));
    if (!bytes.starts_with(ByteOrderMark::Bytes))
        FUZZ_CHECK(SitesList::parse(std::string(ByteOrderMark::Bytes) + std::string(bytes)) == read);
    for (const auto &line : read)
        FUZZ_CHECK(SitesList::storable(line) == line);

    std::vector<std::string> typed;
    size_t from = 0;
    for (size_t at = bytes.find('\xfe'); at != std::string_view::npos; at = bytes.find('\xfe', from)) {
        typed.emplace_back(bytes.substr(from, at - from));
        from = at + 1;
    }
    typed.emplace_back(bytes.substr(from));
    const std::vector<std::string> reread = SitesList::parse(SitesList::format(typed));
    FUZZ_CHECK(reread.size() == typed.size());
    for (size_t i = 0; i < typed.size() && i < reread.size(); ++i)
        FUZZ_CHECK(reread[i] == SitesList::storable(typed[i]));
    return 0;
}
