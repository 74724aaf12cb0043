#pragma once
// Every setting of settings.ini, in one table: its section and key, the form its value takes in
// the file, when the program writes it, its default and range, the widget that shows it and, for
// what a publish run reads, the field of Publisher::Fields it fills. The settings store reads and
// writes by it, the main window restores and saves its widgets by it and builds them with its
// ranges and defaults, the publisher's fields are taken from it, and tst_settingsdoc checks
// docs/settings.md against it.
//
// A new setting is one row here and its widget (built in its panel with the row's widget name);
// a setting without a widget is read where it is used, by the row's name (see below).

#include "platform/ProgramFiles.h"
#include "presence/Publisher.h"

#include <QString>

#include <optional>
#include <span>
#include <stdexcept>
#include <string_view>
#include <variant>
#include <vector>

namespace Settings {

// The sections, in the order the reference describes them.
inline constexpr char Form1[] = "Form1";
inline constexpr char Network[] = "Network";
inline constexpr char KnownServers[] = "KnownServers";
inline constexpr char Friends[] = "Friends";
inline constexpr char SitesListColumns[] = "SitesListColumns";
inline constexpr char Router[] = "Router";
inline constexpr char Share[] = "Share";

// How a value is written in the file and read from it (app/SettingsValues.h).
enum class Form {
    Text,          // the text in the local 8-bit encoding
    Utf8Text,      // the text in UTF-8
    ProtectedText, // the FTP password: its protected form, or a marker for the Secret Service
    Whole,         // a whole number in decimal (read also in hexadecimal)
    Number,        // a spin edit's value as the 20 hexadecimal digits of an 80-bit extended number
    Truth,         // TRUE or FALSE
    Protocol,      // an upload protocol's name, read in any letter case
    Placement,     // four whole numbers, stored with and without the screen's size after the key
};

// When the program writes a value (those of [Form1] when the window's values are taken, the
// others with them).
enum class Written {
    // Each time the window's values are taken.
    EverySave,
    // Each time, once it differs from the default or the file holds the key: a file without the
    // key means the default.
    OnceNotDefault,
    // Only when it means something else than what the file holds (its key, else the default);
    // the file's own text stays while it means the value. A file without the key gains none
    // while the value is the default.
    WhenChanged,
    // As it is given, with the file at once (the accepted server keys).
    AtOnce,
    // Never: set by hand.
    Never,
};

// A setting's default: a text, a number or a truth value; one computed as the program starts (a
// text); one told where it is used (the screen's); or none.
struct Default {
    enum class Kind { None, Text, Number, Truth, Computed, Described };
    Kind kind = Kind::None;
    const char *text = nullptr;
    int number = 0;
    bool truth = false;
    QString (*computed)() = nullptr;

    constexpr Default() = default;
    constexpr Default(const char *t) : kind(Kind::Text), text(t) {}
    constexpr Default(int n) : kind(Kind::Number), number(n) {}
    constexpr Default(bool b) : kind(Kind::Truth), truth(b) {}
    constexpr Default(QString (*f)()) : kind(Kind::Computed), computed(f) {}
    static constexpr Default described(const char *what)
    {
        Default d;
        d.kind = Kind::Described;
        d.text = what;
        return d;
    }
};

struct Range {
    int minimum;
    int maximum;
    constexpr bool operator==(const Range &) const = default;
};
// No range: the number is taken as it is.
inline constexpr Range Unbounded{0, -1};

// The field of Publisher::Fields a setting fills as a run reads the window's values.
using PublisherField = std::variant<std::monostate, std::string Publisher::Fields::*, int Publisher::Fields::*,
                                    bool Publisher::Fields::*, UploadProtocol Publisher::Fields::*>;

struct Setting {
    const char *section;
    // Empty where the section's keys are names of their own (the servers of [KnownServers]).
    const char *key;
    Form form;
    Written written;
    Default byDefault;
    // A number read is brought into it.
    Range range = Unbounded;
    // The object name of the main window's widget that shows it; none for a value without one.
    const char *widget = nullptr;
    PublisherField publishes = {};

    constexpr bool bounded() const { return range.minimum <= range.maximum; }
};

using F = Publisher::Fields;

// In the order of the file: a file written from scratch holds [Form1]'s keys in this order.
inline constexpr Setting Table[] = {
    // The main window's place, then the values of its fields.
    {Form1, "FormVersion", Form::Whole, Written::EverySave, 0},
    {Form1, "ShowCmd", Form::Whole, Written::EverySave, 1},
    {Form1, "Flags", Form::Whole, Written::EverySave, 0},
    {Form1, "PixelsPerInch", Form::Whole, Written::EverySave, Default::described("the screen's")},
    {Form1, "MinMaxPos", Form::Placement, Written::EverySave, "-1,-1,-1,-1"},
    {Form1, "NormPos", Form::Placement, Written::EverySave, {}},
    {Form1, "EditPath_Text", Form::Text, Written::EverySave, "", Unbounded, "EditPath", &F::path},
    {Form1, "EditHost_Text", Form::Text, Written::EverySave, "", Unbounded, "EditHost", &F::host},
    {Form1, "EditUser_Text", Form::Text, Written::EverySave, "", Unbounded, "EditUser", &F::user},
    {Form1, "EditRozezizudPath_Text", Form::Text, Written::EverySave, &ProgramFiles::defaultRozezizudPath, Unbounded,
     "EditRozezizudPath"},
    {Form1, "EditNickName_Text", Form::Text, Written::EverySave, "", Unbounded, "EditNickName", &F::nickname},
    {Form1, "CheckBoxPassiveMode_Checked", Form::Truth, Written::EverySave, false, Unbounded, "CheckBoxPassiveMode",
     &F::passive},
    {Form1, "CheckBoxAutoOnline_Checked", Form::Truth, Written::EverySave, false, Unbounded, "CheckBoxAutoOnline"},
    {Form1, "JvDBSpinEditPort_Value", Form::Number, Written::EverySave, 21, {1, 65535}, "JvDBSpinEditPort", &F::port},
    {Form1, "JvEditPassword_Text", Form::ProtectedText, Written::EverySave, "", Unbounded, "JvEditPassword",
     &F::password},
    {Form1, "JvSpinEditRefreshRec_Value", Form::Number, Written::EverySave, 30, {5, 100}, "JvSpinEditRefreshRec"},
    {Form1, "JvSpinEditPortRozezizud_Value", Form::Number, Written::EverySave, 11676, {1000, 64000},
     "JvSpinEditPortRozezizud", &F::rozezizudPort},
    {Form1, "JvSpinEditRefreshTransmit_Value", Form::Number, Written::EverySave, 60, {60, 9999},
     "JvSpinEditRefreshTransmit", &F::transmitSeconds},
    {Form1, "ComboBoxProtocol_Text", Form::Protocol, Written::OnceNotDefault, "FTP", Unbounded, "ComboBoxProtocol",
     &F::protocol},

    // The outside services: an empty or missing key means the built-in value.
    {Network, "WanIpService1", Form::Text, Written::Never, ""},
    {Network, "WanIpService2", Form::Text, Written::Never, ""},
    // Long-lived public services that answer with the caller's address as the whole body.
    {Network, "WanIpFallbacks", Form::Text, Written::Never,
     "https://api.ipify.org/,https://ipv4.icanhazip.com/,https://checkip.amazonaws.com/"},
    {Network, "VersionHost", Form::Text, Written::Never, "www.zelkora.example.com"},

    // The certificate and host key fingerprints the user accepted, one key per server
    // ("sftp://example.net:22").
    {KnownServers, "", Form::Text, Written::AtOnce, ""},

    // Notices, and how long a friend's record may go unpublished before his row is stale.
    {Friends, "Notify", Form::Truth, Written::WhenChanged, true, Unbounded, "CheckBoxNotify"},
    {Friends, "StaleAfterMinutes", Form::Whole, Written::Never, 10, {1, 24 * 60}},

    // The friends list's column widths in pixels, once the user has set them; read all three or
    // none (SettingsStore::sitesListColumns).
    {SitesListColumns, "Site", Form::Whole, Written::EverySave, {}, {8, 10000}},
    {SitesListColumns, "Nickname", Form::Whole, Written::EverySave, {}, {8, 10000}},
    {SitesListColumns, "Status", Form::Whole, Written::EverySave, {}, {8, 10000}},

    // Whether the Rozezizud port is opened on the router while online.
    {Router, "OpenPort", Form::Truth, Written::WhenChanged, true, Unbounded, "CheckBoxOpenPort"},

    // The web address at which friends read the user's presence file, as he typed it.
    {Share, "MyAddress", Form::Utf8Text, Written::WhenChanged, "", Unbounded, "EditMyAddress"},
};

// A run's field is filled from its setting's widget, which every run reads (Publisher::Fields keeps
// no defaults of its own): a row that fills one without a widget does not compile.
constexpr bool everyPublishedFieldShown()
{
    for (const Setting &setting : Table)
        if (!std::holds_alternative<std::monostate>(setting.publishes) && !setting.widget)
            return false;
    return true;
}
static_assert(everyPublishedFieldShown(), "a setting that fills Publisher::Fields needs its widget");

// The row of a section's key (compared as the file compares them, without regard to letter
// case); in a constant expression, a key not in the table does not compile.
constexpr bool sameName(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i]))
            return false;
    }
    return true;
}

constexpr const Setting &row(std::string_view section, std::string_view key)
{
    for (const Setting &setting : Table)
        if (sameName(setting.section, section) && sameName(setting.key, key))
            return setting;
    throw std::invalid_argument("no such setting");
}

// The row whose widget has this object name; nothing when none has.
const Setting *forWidget(std::string_view objectName);

// The settings the code names; those with a widget are found by it.
inline constexpr const Setting &FormVersion = row(Form1, "FormVersion");
inline constexpr const Setting &ShowCmd = row(Form1, "ShowCmd");
inline constexpr const Setting &Flags = row(Form1, "Flags");
inline constexpr const Setting &PixelsPerInch = row(Form1, "PixelsPerInch");
inline constexpr const Setting &MinMaxPos = row(Form1, "MinMaxPos");
inline constexpr const Setting &NormPos = row(Form1, "NormPos");
inline constexpr const Setting &Password = row(Form1, "JvEditPassword_Text");
inline constexpr const Setting &WanIpService1 = row(Network, "WanIpService1");
inline constexpr const Setting &WanIpService2 = row(Network, "WanIpService2");
inline constexpr const Setting &WanIpFallbacks = row(Network, "WanIpFallbacks");
inline constexpr const Setting &VersionHost = row(Network, "VersionHost");
inline constexpr const Setting &KnownServer = row(KnownServers, "");
inline constexpr const Setting &StaleAfterMinutes = row(Friends, "StaleAfterMinutes");
inline constexpr const Setting &SiteColumn = row(SitesListColumns, "Site");
inline constexpr const Setting &NicknameColumn = row(SitesListColumns, "Nickname");
inline constexpr const Setting &StatusColumn = row(SitesListColumns, "Status");
inline constexpr const Setting &OpenPort = row(Router, "OpenPort");

// A setting's value: a text (the texts, the password in clear, the protocol's name), a number
// (both number forms) or a truth value.
using Value = std::variant<QString, int, bool>;

// The default as a value; nothing for a setting without one (or one told elsewhere).
std::optional<Value> defaultValue(const Setting &setting);

// Values by setting, as the window hands them over or the store gives them back. A setting left
// out is one to leave as it is.
class Values
{
public:
    void set(const Setting &setting, Value value);
    void remove(const Setting &setting);
    const Value *find(const Setting &setting) const;
    std::optional<QString> text(const Setting &setting) const;
    std::optional<int> number(const Setting &setting) const;
    std::optional<bool> truth(const Setting &setting) const;
    bool empty() const { return Held.empty(); }

private:
    std::vector<std::pair<const Setting *, Value>> Held;
};

// The fields a publish run reads, taken from the values of the settings that fill them (the
// texts in the local 8-bit encoding); the others keep what `fields` holds.
void fillPublisherFields(const Values &values, Publisher::Fields &fields);

} // namespace Settings
