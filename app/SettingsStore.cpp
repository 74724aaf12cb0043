#include "app/SettingsStore.h"

#include "app/IntegerText.h"
#include "platform/SecretStore.h"
#include "platform/Text8.h"
#include "platform/Upload.h"

#include <QCoreApplication>
#include <QDir>
#include <QStringList>

#include <climits>
#include <stdexcept>
#include <utility>

namespace {

using Settings::Form;
using Settings::Setting;
using Settings::Value;
using Settings::Written;

bool inWindowSection(const Setting &setting)
{
    return setting.section == std::string_view(Settings::Form1);
}

// The placement's own rows, which restore() and save() read and write by their rules.
bool placement(const Setting &setting)
{
    return inWindowSection(setting) && !setting.widget;
}

// Takes a sum or difference worked out in long long and bounds it to int: 2147483000 + 1000 gives
// 2147483647 instead of overflowing.
int clampToInt(long long value)
{
    return static_cast<int>(std::clamp<long long>(value, INT_MIN, INT_MAX));
}

// A rectangle as the file holds it: left, top, right, bottom, where right and bottom lie just
// beyond the last pixel.
SettingsValues::Four edges(const QRect &rect)
{
    // Adds the width instead of using QRect::right(), which is one less: left 100 and width 800
    // give 900 here, where right() is 899.
    return {rect.left(), rect.top(), clampToInt(static_cast<long long>(rect.left()) + rect.width()),
            clampToInt(static_cast<long long>(rect.top()) + rect.height())};
}

// The inverse of edges(): {100, 50, 900, 650} becomes a rectangle at (100, 50), 800 wide and 600
// high. A right edge left of the left one gives a negative width, which is passed on as it is.
QRect fromEdges(const SettingsValues::Four &e)
{
    // The edges come from the file and may lie far apart, so they are widened before the
    // subtraction, which could overflow in int.
    return QRect(e[0], e[1], clampToInt(static_cast<long long>(e[2]) - e[0]),
                 clampToInt(static_cast<long long>(e[3]) - e[1]));
}

// Several numbers fold into one state, so a save does not always give back the number read: 6 is
// read as Minimized and written as 2. A number not listed, such as the 0 restore() passes for a
// missing key, means Normal.
FormSettings::Show showFromCommand(int showCmd)
{
    switch (showCmd) {
    case 2:
    case 6:
    case 7: return FormSettings::Show::Minimized;
    case 3: return FormSettings::Show::Maximized;
    default: return FormSettings::Show::Normal;
    }
}

// Writes one number per state, each of which showFromCommand() reads back as the same state.
// restore() also uses the text for Normal, "1", as the meaning of an unreadable ShowCmd.
std::string showCommand(FormSettings::Show show)
{
    switch (show) {
    case FormSettings::Show::Minimized: return "2";
    case FormSettings::Show::Maximized: return "3";
    case FormSettings::Show::Normal: break;
    }
    return "1";
}

} // namespace

SettingsFile::Location SettingsStore::locate(const QString &settingsPath)
{
    return settingsPath.isEmpty() ? SettingsFile::locate(QCoreApplication::applicationDirPath())
                                  : SettingsFile::Location{settingsPath, settingsPath};
}

SettingsStore::SettingsStore(const SettingsFile::Location &location, std::unique_ptr<SecretStore> secrets)
    : ReadPath(location.readPath), WritePath(location.writePath), PlacementFlags(Settings::Flags.byDefault.number),
      MinMaxPositions(SettingsValues::readFour(Settings::MinMaxPos.byDefault.text, {}))
{
    SettingsFile::Loaded loaded = SettingsFile::load(ReadPath);
    Store = std::move(loaded.ini);
    // The read-only mark belongs to the file that would be replaced.
    ReadOnly = loaded.readOnly && ReadPath == WritePath;
    ReadFailure = loaded.failure;
    Password = std::make_unique<StoredPassword>(
        std::move(secrets), read(Settings::Password.key),
        // A keep that settles later than its save puts its value in the key's place and in the
        // file at once; one that settles within the save is written with it.
        [this](const std::string &stored) {
            Store.setValue(Settings::Password.section, Settings::Password.key, stored);
            if (!Saving && !Finishing)
                commit();
        });
}

SettingsStore::SettingsStore(const SettingsFile::Location &location, const QString &keyDirectory)
    : SettingsStore(location, SecretStore::inFile(keyDirectory))
{
}

// Calls neither commit() nor finish(), so changes held only in Store are lost unless one of them
// ran before.
SettingsStore::~SettingsStore() = default;

std::optional<std::string> SettingsStore::read(const std::string &key) const
{
    return Store.value(Settings::Form1, key);
}

void SettingsStore::write(const std::string &key, const std::string &value)
{
    const auto unreadable = Unreadable.find(key);
    if (unreadable != Unreadable.end()) {
        if (unreadable->second == value)
            return;
        Unreadable.erase(unreadable);
    }
    Store.setValue(Settings::Form1, key, value);
}

// A placement number, or nothing when the key is missing or not a whole number. An unreadable
// one is remembered with `meaning`, the text a save would write for what the apply assumes in
// its place, and joins the report when `reported` and not reported before in this run.
std::optional<int> SettingsStore::readWhole(const std::string &key, const std::string &meaning,
                                            bool reported, QStringList *report)
{
    const auto text = read(key);
    if (!text)
        return std::nullopt;
    if (const auto number = IntegerText::parse(*text)) {
        // Drops a note left by an earlier restore, which would make write() skip a value equal to
        // the old meaning.
        Unreadable.erase(key);
        return number;
    }
    Unreadable[key] = meaning;
    // The order of the two tests matters: a key looked at with `reported` false does not enter
    // Reported, so a later restore can still report it.
    if (reported && Reported.insert(key).second) {
        // Built only for its message and never thrown, so one bad number does not stop the
        // restore.
        const IntegerText::ConversionError error(
            *text, "key " + key + " in " + toText8(QDir::toNativeSeparators(ReadPath)));
        report->append(QString::fromLocal8Bit(error.what()));
    }
    return std::nullopt;
}

SettingsStore::Restored SettingsStore::restore(const ScreenFacts &screen)
{
    Restored restored;
    FormSettings &values = restored.values;
    QStringList report;

    // A version below 0 applies nothing of [Form1]; the placement numbers are still looked at, so
    // an unreadable one keeps its text.
    const bool applies =
        readWhole(Settings::FormVersion.key, std::to_string(Settings::FormVersion.byDefault.number), true, &report)
            .value_or(0)
        >= 0;
    const int flags = readWhole(Settings::Flags.key, std::to_string(PlacementFlags), applies, &report)
                          .value_or(PlacementFlags);
    const std::string suffix = SettingsValues::screenSuffix(screen.size.width(), screen.size.height());
    auto minMax = read(Settings::MinMaxPos.key + suffix);
    if (!minMax)
        minMax = read(Settings::MinMaxPos.key);
    auto normal = read(Settings::NormPos.key + suffix);
    if (!normal)
        normal = read(Settings::NormPos.key);
    const bool placed = minMax || normal;
    const int ppi = readWhole(Settings::PixelsPerInch.key, std::to_string(screen.pixelsPerInch), applies && placed,
                              &report)
                        .value_or(screen.pixelsPerInch);
    const int showCmd = readWhole(Settings::ShowCmd.key, showCommand(FormSettings::Show::Normal), applies, &report)
                            .value_or(0);
    Saved = false;
    restored.report = report.join(QStringLiteral(".\n"));

    // The other sections' values the window shows, their default where the file has none.
    for (const Setting &setting : Settings::Table) {
        if (setting.widget && !inWindowSection(setting))
            if (const auto value = this->value(setting))
                values.fields.set(setting, *value);
    }
    if (!applies)
        return restored;

    // Placement: applied only when written at this screen's pixels per inch.
    if (placed && ppi == screen.pixelsPerInch) {
        PlacementFlags = flags;
        if (minMax)
            MinMaxPositions = SettingsValues::readFour(*minMax, {0, 0, 0, 0});
        if (normal)
            values.normal = fromEdges(SettingsValues::readFour(*normal, edges(screen.frame)));
    }
    values.flags = PlacementFlags;
    values.minMaxPositions = MinMaxPositions;
    values.show = showFromCommand(showCmd);

    // [Form1]'s fields; each one that is missing or cannot be read is left out.
    for (const Setting &setting : Settings::Table) {
        if (setting.widget && inWindowSection(setting))
            if (const auto value = stored(setting))
                values.fields.set(setting, *value);
    }
    return restored;
}

void SettingsStore::save(const FormSettings &values, const ScreenFacts &screen)
{
    Saving = true;
    // The other sections' values first: a section new to the file comes before [Form1]'s new
    // keys, as it always has.
    for (const Setting &setting : Settings::Table) {
        if (!inWindowSection(setting))
            if (const Value *value = values.fields.find(setting))
                set(setting, *value);
    }

    write(Settings::FormVersion.key, std::to_string(Settings::FormVersion.byDefault.number));
    if (values.show)
        write(Settings::ShowCmd.key, showCommand(*values.show));
    if (values.flags)
        PlacementFlags = *values.flags;
    write(Settings::Flags.key, std::to_string(PlacementFlags));
    write(Settings::PixelsPerInch.key, std::to_string(screen.pixelsPerInch));
    if (values.minMaxPositions)
        MinMaxPositions = *values.minMaxPositions;
    const std::string suffix = SettingsValues::screenSuffix(screen.size.width(), screen.size.height());
    const std::string minMax = SettingsValues::writeFour(MinMaxPositions);
    write(Settings::MinMaxPos.key + suffix, minMax);
    write(Settings::MinMaxPos.key, minMax);
    if (values.normal) {
        const std::string normal = SettingsValues::writeFour(edges(*values.normal));
        write(Settings::NormPos.key + suffix, normal);
        write(Settings::NormPos.key, normal);
    }

    for (const Setting &setting : Settings::Table) {
        if (!inWindowSection(setting) || placement(setting))
            continue;
        const Value *value = values.fields.find(setting);
        if (setting.form == Form::ProtectedText) {
            // The file's value holds the key's place until a new one is known.
            write(setting.key, Password->stored().value_or(std::string()));
            if (const QString *field = value ? std::get_if<QString>(value) : nullptr)
                Password->take(toText8(*field));
        } else if (value) {
            set(setting, *value);
        }
    }

    Saving = false;
    Saved = true;
    QStringList problems;
    // A keep that ended at once tells its failure here; a later one tells whoever waits for it.
    if (!Password->keeping()) {
        if (const std::string problem = Password->takeProblem(); !problem.empty())
            problems << QString::fromLocal8Bit(problem);
    }
    // As the program ends, finish() writes the file and tells what went wrong.
    if (!Finishing) {
        if (const auto why = commit(); why && !ToldWriteFailures.contains(*why)) {
            ToldWriteFailures << *why;
            problems << *why;
        }
    }
    if (!problems.isEmpty())
        throw std::runtime_error(problems.join(QStringLiteral(". ")).toLocal8Bit().toStdString());
}

std::optional<QString> SettingsStore::commit()
{
    // A file marked read-only is never written; the run's changes are dropped. A file that could
    // not be read is left as it is (finish() says so).
    if (ReadOnly || !ReadFailure.isEmpty() || Finished)
        return std::nullopt;
    std::string bytes = Store.serialize();
    if (Written == bytes)
        return std::nullopt;
    if (const auto why = SettingsFile::save(WritePath, bytes)) {
        WriteFailed = true;
        return QStringLiteral("The settings could not be saved to %1: %2")
            .arg(QDir::toNativeSeparators(WritePath), *why);
    }
    WriteFailed = false;
    Written = std::move(bytes);
    return std::nullopt;
}

void SettingsStore::finish(const std::function<void()> &saveNow)
{
    if (Finished)
        return;
    Finishing = true;
    QStringList problems;
    if (!Saved && saveNow) {
        try {
            saveNow();
        } catch (const std::exception &e) {
            problems << QString::fromLocal8Bit(e.what());
        }
    }
    Password->stopWaiting();
    if (const std::string problem = Password->takeProblem(); !problem.empty())
        problems << QString::fromLocal8Bit(problem);
    if (ReadOnly) {
        // A file marked read-only is never written; the run's changes are dropped.
    } else if (!ReadFailure.isEmpty()) {
        problems << QStringLiteral("The settings file %1 could not be read (%2), so it was left as it was")
                        .arg(QDir::toNativeSeparators(ReadPath), ReadFailure);
    } else if (Written != Store.serialize()) {
        // A failure told at a save in this run is not told again.
        const std::string bytes = Store.serialize();
        const auto why = SettingsFile::save(WritePath, bytes);
        WriteFailed = why.has_value();
        if (why) {
            const QString text = QStringLiteral("The settings could not be saved to %1: %2")
                                     .arg(QDir::toNativeSeparators(WritePath), *why);
            if (!ToldWriteFailures.contains(text))
                problems << text;
        } else {
            Written = bytes;
        }
    }
    Finished = true;
    if (!problems.isEmpty())
        throw std::runtime_error(problems.join(QStringLiteral(". ")).toLocal8Bit().toStdString());
}

std::optional<Value> SettingsStore::stored(const Setting &setting) const
{
    const auto text = Store.value(setting.section, setting.key);
    if (!text)
        return std::nullopt;
    const Settings::Range range = setting.bounded() ? setting.range : Settings::Range{INT_MIN, INT_MAX};
    switch (setting.form) {
    case Form::Text: return Value(fromText8(*text));
    case Form::Utf8Text: return Value(QString::fromUtf8(text->data(), static_cast<qsizetype>(text->size())));
    case Form::ProtectedText:
        if (const auto shown = Password->forField())
            return Value(fromText8(*shown));
        break;
    case Form::Whole:
        if (const auto number = IntegerText::parse(*text))
            return Value(std::clamp<int>(*number, range.minimum, range.maximum));
        break;
    case Form::Number:
        if (const auto number = SettingsValues::readNumber(*text, range.minimum, range.maximum))
            return Value(*number);
        break;
    case Form::Truth:
        if (const auto truth = SettingsValues::readTruth(*text))
            return Value(*truth);
        break;
    case Form::Protocol:
        if (const auto protocol = Protocols::fromName(IniFile::trim(*text)))
            return Value(QString::fromLatin1(Protocols::name(*protocol)));
        break;
    case Form::Placement: break;
    }
    return std::nullopt;
}

std::optional<Value> SettingsStore::value(const Setting &setting) const
{
    const auto held = stored(setting);
    const QString *text = held ? std::get_if<QString>(&*held) : nullptr;
    if (held && !(text && text->isEmpty()))
        return held;
    return Settings::defaultValue(setting);
}

namespace {

template <typename T>
T valueAs(const std::optional<Value> &value)
{
    const T *alternative = value ? std::get_if<T>(&*value) : nullptr;
    return alternative ? *alternative : T();
}

} // namespace

QString SettingsStore::text(const Setting &setting) const
{
    return valueAs<QString>(value(setting));
}

int SettingsStore::number(const Setting &setting) const
{
    return valueAs<int>(value(setting));
}

bool SettingsStore::truth(const Setting &setting) const
{
    return valueAs<bool>(value(setting));
}

std::optional<std::string> SettingsStore::written(const Setting &setting, const Value &value) const
{
    const QString *text = std::get_if<QString>(&value);
    const int *number = std::get_if<int>(&value);
    const bool *truth = std::get_if<bool>(&value);
    switch (setting.form) {
    case Form::Text:
    case Form::ProtectedText:
        if (text)
            return toText8(*text);
        break;
    case Form::Utf8Text:
        if (text)
            return text->toUtf8().toStdString();
        break;
    case Form::Whole:
        if (number)
            return std::to_string(*number);
        break;
    case Form::Number:
        if (number)
            return SettingsValues::writeNumber(*number);
        break;
    case Form::Truth:
        if (truth)
            return SettingsValues::writeTruth(*truth);
        break;
    case Form::Protocol:
        if (const auto protocol = text ? Protocols::fromName(text->toStdString()) : std::nullopt)
            return std::string(Protocols::name(*protocol));
        break;
    case Form::Placement: break;
    }
    return std::nullopt;
}

void SettingsStore::set(const Setting &setting, const Value &value)
{
    const auto text = written(setting, value);
    // A section whose keys are names of their own is written by its own function.
    if (!text || !*setting.key)
        return;
    const auto held = Store.value(setting.section, setting.key);
    const auto isDefault = [&]() {
        const auto byDefault = Settings::defaultValue(setting);
        return byDefault && written(setting, *byDefault) == text;
    };
    switch (setting.written) {
    case Written::EverySave:
    case Written::AtOnce: break;
    case Written::OnceNotDefault:
        if (!held && isDefault())
            return;
        break;
    case Written::WhenChanged:
        if (!held) {
            if (isDefault())
                return;
        } else if (std::holds_alternative<QString>(value)) {
            // A text the file holds already, byte for byte.
            if (*held == *text)
                return;
        } else if (stored(setting).value_or(Settings::defaultValue(setting).value_or(Value())) == value) {
            // What the file's text reads as (else the default) is the value: the text stays.
            return;
        }
        break;
    case Written::Never: return;
    }
    if (inWindowSection(setting))
        write(setting.key, *text);
    else
        Store.setValue(setting.section, setting.key, *text);
}

std::optional<std::array<int, 3>> SettingsStore::sitesListColumns() const
{
    const Setting *columns[] = {&Settings::SiteColumn, &Settings::NicknameColumn, &Settings::StatusColumn};
    std::array<int, 3> widths{};
    for (size_t column = 0; column < widths.size(); ++column) {
        const auto width = stored(*columns[column]);
        if (!width)
            return std::nullopt;
        widths[column] = std::get<int>(*width);
    }
    return widths;
}

namespace {

// "sftp://example.net:22", or empty when the host is not a plain host name or address.
std::string serverName(UploadProtocol protocol, const std::string &host, int port)
{
    return Uploads::serverName(protocol, host, port);
}

} // namespace

std::string SettingsStore::acceptedKey(UploadProtocol protocol, const std::string &host, int port) const
{
    const std::string name = serverName(protocol, host, port);
    if (name.empty())
        return {};
    return Store.value(Settings::KnownServer.section, name).value_or(std::string());
}

bool SettingsStore::acceptKey(UploadProtocol protocol, const std::string &host, int port, const std::string &fingerprint)
{
    const std::string name = serverName(protocol, host, port);
    if (name.empty() || fingerprint.empty())
        return false;
    Store.setValue(Settings::KnownServer.section, name, fingerprint);
    // Kept at once: a key accepted is not asked for again after a crash. A failed write is told
    // as the program ends.
    commit();
    return true;
}
