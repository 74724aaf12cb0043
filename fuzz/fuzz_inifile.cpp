// The INI reader: whatever a file holds, what is written back reads as the same sections and
// entries (a byte-order mark before it changes nothing and is not written back); a value set by
// the program reads back as set, less its line breaks and the blanks at its ends, and adds no
// other key.

#include "FuzzCheck.h"

#include "app/IniFile.h"
#include "platform/ByteOrderMark.h"

namespace {

bool same(const IniFile &a, const IniFile &b)
{
    const auto &x = a.sections();
    const auto &y = b.sections();
    if (x.size() != y.size())
        return false;
    for (size_t i = 0; i < x.size(); ++i) {
        if (x[i].name != y[i].name || x[i].entries.size() != y[i].entries.size())
            return false;
        for (size_t j = 0; j < x[i].entries.size(); ++j) {
            if (x[i].entries[j].key != y[i].entries[j].key || x[i].entries[j].value != y[i].entries[j].value)
                return false;
        }
    }
    return true;
}

bool holdsLineBreak(std::string_view text)
{
    return text.find_first_of("\r\n") != std::string_view::npos;
}

// A key that a written "key=value" line gives back: one that reading neither trims, nor takes
// for a comment or a section, nor splits.
bool keyReadsBack(std::string_view key, std::string_view value)
{
    if (holdsLineBreak(key) || key.find('=') != std::string_view::npos || IniFile::trim(key) != key)
        return false;
    if (!key.empty() && key.front() == ';')
        return false;
    const std::string line = std::string(key) + "=" + std::string(IniFile::trim(value));
    return !(line.front() == '[' && IniFile::trim(line).back() == ']');
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Fuzz::Input input(data, size);
    const std::string_view section = input.text(16);
    const std::string_view key = input.text(16);
    const std::string_view value = input.text(64);
    const std::string_view file = input.rest();

    IniFile ini = IniFile::parse(file);
    const std::string written = ini.serialize();
    const IniFile reread = IniFile::parse(written);
    FUZZ_CHECK(same(ini, reread));
    FUZZ_CHECK(reread.serialize() == written);
    // A byte-order mark before the file changes nothing, and is never written.
    FUZZ_CHECK(!written.starts_with(ByteOrderMark::Bytes));
    if (!file.starts_with(ByteOrderMark::Bytes))
        FUZZ_CHECK(same(IniFile::parse(std::string(ByteOrderMark::Bytes) + std::string(file)), ini));

    std::string kept;
    for (const char c : value) {
        if (c != '\r' && c != '\n')
            kept.push_back(c);
    }
    if (holdsLineBreak(section) || !keyReadsBack(key, kept))
        return 0;
    ini.setValue(section, key, value);
    FUZZ_CHECK(ini.value(section, key) == kept);
    const IniFile saved = IniFile::parse(ini.serialize());
    FUZZ_CHECK(saved.value(section, key) == std::string(IniFile::trim(kept)));
    size_t entries = 0, savedEntries = 0;
    for (const auto &s : ini.sections())
        entries += s.entries.size();
    for (const auto &s : saved.sections())
        savedEntries += s.entries.size();
    FUZZ_CHECK(savedEntries == entries);
    return 0;
}
