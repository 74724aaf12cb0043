#include "app/IniFile.h"

#include "platform/ByteOrderMark.h"

namespace {

// Touches A to Z alone, so bytes above 127 compare exactly and the result does not depend on the
// locale.
char lower(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool isTrimmed(char c)
{
    // Without the cast, a byte such as 0xE9 would be negative where char is signed, and would be
    // trimmed as if it were a blank.
    return static_cast<unsigned char>(c) <= ' ';
}

} // namespace

bool IniFile::sameName(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i]))
            return false;
    return true;
}

// The result is a view into the caller's text, so it must not outlive it. A text of blanks alone
// gives an empty view.
std::string_view IniFile::trim(std::string_view text)
{
    size_t begin = 0;
    size_t end = text.size();
    while (begin < end && isTrimmed(text[begin]))
        ++begin;
    while (end > begin && isTrimmed(text[end - 1]))
        --end;
    return text.substr(begin, end - begin);
}

IniFile IniFile::parse(std::string_view bytes)
{
    IniFile file;
    Section *current = nullptr;
    const std::string_view text = ByteOrderMark::skipped(bytes);
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = pos;
        while (end < text.size() && text[end] != '\r' && text[end] != '\n')
            ++end;
        const std::string_view line = trim(text.substr(pos, end - pos));
        // One line break: CR LF, LF or CR.
        if (end < text.size() && text[end] == '\r')
            ++end;
        if (end < text.size() && text[end] == '\n')
            ++end;
        pos = end;

        if (line.empty() || line.front() == ';')
            continue;
        if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
            file.Sections.push_back(Section{std::string(line.substr(1, line.size() - 2)), {}});
            current = &file.Sections.back();
            continue;
        }
        if (!current)
            continue;
        const size_t equals = line.find('=');
        if (equals == std::string_view::npos) {
            current->entries.push_back(Entry{std::string(line), std::nullopt});
        } else {
            current->entries.push_back(Entry{std::string(trim(line.substr(0, equals))),
                                             std::string(trim(line.substr(equals + 1)))});
        }
    }
    return file;
}

std::string IniFile::serialize() const
{
    std::string out;
    for (const Section &section : Sections) {
        out += '[';
        out += section.name;
        out += "]\r\n";
        for (const Entry &entry : section.entries) {
            out += entry.key;
            if (entry.value) {
                out += '=';
                out += *entry.value;
            }
            out += "\r\n";
        }
        out += "\r\n";
    }
    return out;
}

// The pointer holds until a section is next added.
const IniFile::Section *IniFile::findSection(std::string_view name) const
{
    for (const Section &section : Sections)
        if (sameName(section.name, name))
            return &section;
    return nullptr;
}

IniFile::Section *IniFile::findSection(std::string_view name)
{
    for (Section &section : Sections)
        if (sameName(section.name, name))
            return &section;
    return nullptr;
}

std::optional<std::string> IniFile::value(std::string_view section, std::string_view key) const
{
    const Section *found = findSection(section);
    if (!found)
        return std::nullopt;
    // Entries without "=" are passed over, so a bare "Port" does not hide a later "Port=21".
    for (const Entry &entry : found->entries)
        if (entry.value && sameName(entry.key, key))
            return entry.value;
    return std::nullopt;
}

bool IniFile::hasKey(std::string_view section, std::string_view key) const
{
    return value(section, key).has_value();
}

void IniFile::setValue(std::string_view section, std::string_view key, std::string_view text)
{
    std::string value;
    value.reserve(text.size());
    for (const char c : text) {
        if (c != '\r' && c != '\n')
            value.push_back(c);
    }
    Section *found = findSection(section);
    if (!found) {
        Sections.push_back(Section{std::string(section), {}});
        // Taken after the push_back(), which may have moved the whole vector.
        found = &Sections.back();
    }
    for (Entry &entry : found->entries) {
        if (entry.value && sameName(entry.key, key)) {
            // The key takes on the caller's spelling: setting "Port" over "PORT=1" rewrites the
            // name too. Returning here leaves later duplicates unchanged.
            entry.key = std::string(key);
            entry.value = std::move(value);
            return;
        }
    }
    found->entries.push_back(Entry{std::string(key), std::move(value)});
}
