#pragma once
// An INI file held in memory as 8-bit text: sections in file order, each holding its lines in
// file order. Reading skips blank lines, ";" comments and anything before the first section;
// everything else is kept and written back, so sections and keys the program does not use
// survive a save unchanged.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

class IniFile
{
public:
    // One line of a section: "key=value", or a line without "=" kept as it stood.
    struct Entry {
        std::string key;
        std::optional<std::string> value;
    };
    struct Section {
        std::string name;
        std::vector<Entry> entries;
    };

    IniFile() = default;

    // Builds the store from a file's bytes. A UTF-8 byte-order mark at the start is skipped (and
    // so never written back). Lines end in CR LF, LF or CR; each line is trimmed; "[name]" opens
    // a section; other lines split at their first "=" into a trimmed key and value.
    static IniFile parse(std::string_view bytes);
    // The written form: "[name]", then "key=value" per entry, then an empty line; CR LF endings.
    std::string serialize() const;

    // The value of a key; section names and keys are compared without regard to letter case, and
    // the first match wins.
    std::optional<std::string> value(std::string_view section, std::string_view key) const;
    bool hasKey(std::string_view section, std::string_view key) const;
    // Sets a key's value. A key already present keeps its place; a new key is appended to its
    // section; a new section is appended to the file. A line of the file cannot hold a line
    // break, so CR and LF in the value are left out: a pasted text can never add lines of its
    // own (another key, a section) to the file.
    void setValue(std::string_view section, std::string_view key, std::string_view value);

    const std::vector<Section> &sections() const { return Sections; }
    bool empty() const { return Sections.empty(); }

    // Letter-case-blind comparison of ASCII names.
    static bool sameName(std::string_view a, std::string_view b);
    // Removes the control characters and blanks at both ends.
    static std::string_view trim(std::string_view text);

private:
    const Section *findSection(std::string_view name) const;
    Section *findSection(std::string_view name);

    std::vector<Section> Sections;
};
