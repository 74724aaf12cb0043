// The presence file's name: every name that is not refused stands for a file right inside the
// working directory, and none of the program's own files.

#include "FuzzCheck.h"

#include "presence/PresenceRecord.h"

#include <cctype>
#include <filesystem>

namespace {

bool sameLetters(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 300)
        return 0;
    const std::string name(reinterpret_cast<const char *>(data), size);
    const auto refusal = Presence::refusedFileName(name);
    if (refusal) {
        FUZZ_CHECK(refusal->find(name) != std::string::npos);
        return 0;
    }
    const std::filesystem::path folder("/home/user/work");
    const std::filesystem::path file = (folder / name).lexically_normal();
    FUZZ_CHECK(name.empty() || file.parent_path() == folder);
    FUZZ_CHECK(name.empty() || file.filename() == name);
    FUZZ_CHECK(name.find('\0') == std::string::npos && name.find('\\') == std::string::npos);
    for (const char *own : Presence::OwnFiles)
        FUZZ_CHECK(!sameLetters(name, own));
    return 0;
}
