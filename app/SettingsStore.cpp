#include "app/SettingsStore.h"

#include "app/IntegerText.h"
#include "app/SettingsKeys.h"
#include "platform/SecretStore.h"
#include "platform/Text8.h"
#include "platform/Upload.h"

#include <QCoreApplication>
#include <QDir>
#include <QStringList>

#include <climits>
#include <utility>
#include <stdexcept>
#include <variant>

namespace {

using Text = std::optional<QString> FormSettings::*;
using Truth = std::optional<bool> FormSettings::*;
struct Number {
    std::optional<int> FormSettings::*member;
    FormSettings::Range range;
};
struct Secret {
    std::optional<QString> FormSettings::*member;
};
// A protocol's name; its default (FTP) is written only where the file holds the key already.
using Protocol = std::optional<UploadProtocol> FormSettings::*;

const char *const PasswordKey = SettingsKeys::JvEditPassword;

// The stored values in the order of the file: key, value form, and where the value lives.
struct StoredValue {
    const char *key;
    std::variant<Text, Truth, Number, Secret, Protocol> form;
};

const StoredValue StoredValues[] = {
    {SettingsKeys::EditPath, &FormSettings::path},
    {SettingsKeys::EditHost, &FormSettings::host},
    {SettingsKeys::EditUser, &FormSettings::user},
    {SettingsKeys::EditRozezizudPath, &FormSettings::rozezizudPath},
    {SettingsKeys::EditNickName, &FormSettings::nickName},
    {SettingsKeys::CheckBoxPassiveMode, &FormSettings::passiveMode},
    {SettingsKeys::CheckBoxAutoOnline, &FormSettings::autoOnline},
    {SettingsKeys::JvDBSpinEditPort, Number{&FormSettings::ftpPort, FormSettings::FtpPortRange}},
    {PasswordKey, Secret{&FormSettings::password}},
    {SettingsKeys::JvSpinEditRefreshRec, Number{&FormSettings::receiveEvery, FormSettings::ReceiveEveryRange}},
    {SettingsKeys::JvSpinEditPortRozezizud, Number{&FormSettings::rozezizudPort, FormSettings::RozezizudPortRange}},
    {SettingsKeys::JvSpinEditRefreshTransmit, Number{&FormSettings::transmitEvery, FormSettings::TransmitEveryRange}},
    {SettingsKeys::ComboBoxProtocol, &FormSettings::protocol},
};

// The services of section [Network].
struct ServiceKey {
    const char *key;
    QString NetworkSettings::*member;
};
const ServiceKey ServiceKeys[] = {
    {SettingsKeys::WanIpService1, &NetworkSettings::wanIpService1},
    {SettingsKeys::WanIpService2, &NetworkSettings::wanIpService2},
    {SettingsKeys::WanIpFallbacks, &NetworkSettings::wanIpFallbacks},
    {SettingsKeys::VersionHost, &NetworkSettings::versionHost},
};
const char *const NetworkSection = SettingsKeys::NetworkSection;
const char *const FriendsSection = SettingsKeys::FriendsSection;
const char *const NotifyKey = SettingsKeys::Notify;
const char *const StaleAfterKey = SettingsKeys::StaleAfterMinutes;
const char *const RouterSection = SettingsKeys::RouterSection;
const char *const OpenPortKey = SettingsKeys::OpenPort;

template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

int clampToInt(long long value)
{
    return static_cast<int>(std::clamp<long long>(value, INT_MIN, INT_MAX));
}

// A rectangle as the file holds it: left, top, right, bottom, where right and bottom lie just
// beyond the last pixel.
SettingsValues::Four edges(const QRect &rect)
{
    return {rect.left(), rect.top(), clampToInt(static_cast<long long>(rect.left()) + rect.width()),
            clampToInt(static_cast<long long>(rect.top()) + rect.height())};
}

QRect fromEdges(const SettingsValues::Four &e)
{
    return QRect(e[0], e[1], clampToInt(static_cast<long long>(e[2]) - e[0]),
                 clampToInt(static_cast<long long>(e[3]) - e[1]));
}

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
    : ReadPath(location.readPath), WritePath(location.writePath)
{
    SettingsFile::Loaded loaded = SettingsFile::load(ReadPath);
    Store = std::move(loaded.ini);
    // The read-only mark belongs to the file that would be replaced.
    ReadOnly = loaded.readOnly && ReadPath == WritePath;
    ReadFailure = loaded.failure;
    Password = std::make_unique<StoredPassword>(
        std::move(secrets), read(PasswordKey),
        // A keep that settles later than its save puts its value in the key's place and in the
        // file at once; one that settles within the save is written with it.
        [this](const std::string &stored) {
            Store.setValue(Section, PasswordKey, stored);
            if (!Saving && !Finishing)
                commit();
        });
}

SettingsStore::SettingsStore(const SettingsFile::Location &location, const QString &keyDirectory)
    : SettingsStore(location, SecretStore::inFile(keyDirectory))
{
}

SettingsStore::~SettingsStore() = default;

std::optional<std::string> SettingsStore::read(const std::string &key) const
{
    return Store.value(Section, key);
}

void SettingsStore::write(const std::string &key, const std::string &value)
{
    const auto unreadable = Unreadable.find(key);
    if (unreadable != Unreadable.end()) {
        if (unreadable->second == value)
            return;
        Unreadable.erase(unreadable);
    }
    Store.setValue(Section, key, value);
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
        Unreadable.erase(key);
        return number;
    }
    Unreadable[key] = meaning;
    if (reported && Reported.insert(key).second) {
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

    // A version below 0 applies nothing; the placement numbers are still looked at, so an
    // unreadable one keeps its text.
    const bool applies = readWhole(SettingsKeys::FormVersion, "0", true, &report).value_or(0) >= 0;
    const int flags = readWhole(SettingsKeys::Flags, std::to_string(PlacementFlags), applies, &report)
                          .value_or(PlacementFlags);
    const std::string suffix = SettingsValues::screenSuffix(screen.size.width(), screen.size.height());
    auto minMax = read(SettingsKeys::MinMaxPos + suffix);
    if (!minMax)
        minMax = read(SettingsKeys::MinMaxPos);
    auto normal = read(SettingsKeys::NormPos + suffix);
    if (!normal)
        normal = read(SettingsKeys::NormPos);
    const bool placed = minMax || normal;
    const int ppi = readWhole(SettingsKeys::PixelsPerInch, std::to_string(screen.pixelsPerInch), applies && placed,
                              &report)
                        .value_or(screen.pixelsPerInch);
    const int showCmd = readWhole(SettingsKeys::ShowCmd, showCommand(FormSettings::Show::Normal), applies, &report)
                            .value_or(0);
    Saved = false;
    restored.report = report.join(QStringLiteral(".\n"));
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

    // The stored values; each one that is missing or cannot be read is left out.
    for (const StoredValue &stored : StoredValues) {
        const auto text = read(stored.key);
        if (!text)
            continue;
        std::visit(Overloaded{
                       [&](Text member) { values.*member = fromText8(*text); },
                       [&](Truth member) { values.*member = SettingsValues::readTruth(*text); },
                       [&](const Number &number) {
                           values.*number.member = SettingsValues::readNumber(
                               *text, number.range.minimum, number.range.maximum);
                       },
                       [&](const Secret &secret) {
                           if (const auto shown = Password->forField())
                               values.*secret.member = fromText8(*shown);
                       },
                       [&](Protocol member) { values.*member = Protocols::fromName(IniFile::trim(*text)); },
                   },
                   stored.form);
    }
    return restored;
}

void SettingsStore::save(const FormSettings &values, const ScreenFacts &screen)
{
    Saving = true;
    write(SettingsKeys::FormVersion, "0");
    if (values.show)
        write(SettingsKeys::ShowCmd, showCommand(*values.show));
    if (values.flags)
        PlacementFlags = *values.flags;
    write(SettingsKeys::Flags, std::to_string(PlacementFlags));
    write(SettingsKeys::PixelsPerInch, std::to_string(screen.pixelsPerInch));
    if (values.minMaxPositions)
        MinMaxPositions = *values.minMaxPositions;
    const std::string suffix = SettingsValues::screenSuffix(screen.size.width(), screen.size.height());
    const std::string minMax = SettingsValues::writeFour(MinMaxPositions);
    write(SettingsKeys::MinMaxPos + suffix, minMax);
    write(SettingsKeys::MinMaxPos, minMax);
    if (values.normal) {
        const std::string normal = SettingsValues::writeFour(edges(*values.normal));
        write(SettingsKeys::NormPos + suffix, normal);
        write(SettingsKeys::NormPos, normal);
    }

    for (const StoredValue &stored : StoredValues) {
        std::visit(Overloaded{
                       [&](Text member) {
                           if (values.*member)
                               write(stored.key, toText8(*(values.*member)));
                       },
                       [&](Truth member) {
                           if (values.*member)
                               write(stored.key, SettingsValues::writeTruth(*(values.*member)));
                       },
                       [&](const Number &number) {
                           if (values.*number.member)
                               write(stored.key, SettingsValues::writeNumber(*(values.*number.member)));
                       },
                       [&](const Secret &secret) {
                           // The file's value holds the key's place until a new one is known.
                           write(stored.key, Password->stored().value_or(std::string()));
                           if (values.*secret.member)
                               Password->take(toText8(*(values.*secret.member)));
                       },
                       [&](Protocol member) {
                           const auto protocol = values.*member;
                           if (protocol && (*protocol != UploadProtocol::Ftp || read(stored.key)))
                               write(stored.key, Protocols::name(*protocol));
                       },
                   },
                   stored.form);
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

NetworkSettings SettingsStore::network() const
{
    NetworkSettings network;
    for (const ServiceKey &service : ServiceKeys) {
        const auto stored = Store.value(NetworkSection, service.key);
        if (stored && !stored->empty())
            network.*service.member = fromText8(*stored);
    }
    return network;
}

void SettingsStore::setValue(const QString &section, const QString &key, const QString &value)
{
    Store.setValue(toText8(section), toText8(key), toText8(value));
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
    return Store.value(KnownServersSection, name).value_or(std::string());
}

bool SettingsStore::acceptKey(UploadProtocol protocol, const std::string &host, int port, const std::string &fingerprint)
{
    const std::string name = serverName(protocol, host, port);
    if (name.empty() || fingerprint.empty())
        return false;
    Store.setValue(KnownServersSection, name, fingerprint);
    // Kept at once: a key accepted is not asked for again after a crash. A failed write is told
    // as the program ends.
    commit();
    return true;
}

std::optional<QString> SettingsStore::value(const QString &section, const QString &key) const
{
    const auto found = Store.value(toText8(section), toText8(key));
    if (!found)
        return std::nullopt;
    return fromText8(*found);
}

FriendsSettings SettingsStore::friends() const
{
    FriendsSettings friends;
    if (const auto notify = Store.value(FriendsSection, NotifyKey))
        friends.notify = SettingsValues::readTruth(*notify).value_or(friends.notify);
    if (const auto stale = Store.value(FriendsSection, StaleAfterKey)) {
        if (const auto minutes = IntegerText::parse(*stale))
            friends.staleAfterMinutes = std::clamp<int>(*minutes, FriendsSettings::StaleAfterRange.minimum,
                                                        FriendsSettings::StaleAfterRange.maximum);
    }
    return friends;
}

void SettingsStore::setNotify(bool on)
{
    if (friends().notify == on && Store.value(FriendsSection, NotifyKey))
        return;
    if (on == FriendsSettings{}.notify && !Store.value(FriendsSection, NotifyKey))
        return;
    Store.setValue(FriendsSection, NotifyKey, SettingsValues::writeTruth(on));
}

namespace {
const char *const ColumnWidthKeys[] = {SettingsKeys::SiteColumnWidth, SettingsKeys::NicknameColumnWidth,
                                       SettingsKeys::StatusColumnWidth};
} // namespace

std::optional<std::array<int, 3>> SettingsStore::sitesListColumns() const
{
    std::array<int, 3> widths{};
    for (size_t column = 0; column < widths.size(); ++column) {
        const auto text = Store.value(SettingsKeys::SitesListColumnsSection, ColumnWidthKeys[column]);
        const auto width = text ? IntegerText::parse(*text) : std::nullopt;
        if (!width)
            return std::nullopt;
        widths[column] = std::clamp<int>(*width, ColumnWidthRange.minimum, ColumnWidthRange.maximum);
    }
    return widths;
}

void SettingsStore::setSitesListColumns(const std::array<int, 3> &widths)
{
    for (size_t column = 0; column < widths.size(); ++column)
        Store.setValue(SettingsKeys::SitesListColumnsSection, ColumnWidthKeys[column], std::to_string(widths[column]));
}

RouterSettings SettingsStore::router() const
{
    RouterSettings router;
    if (const auto open = Store.value(RouterSection, OpenPortKey))
        router.openPort = SettingsValues::readTruth(*open).value_or(router.openPort);
    return router;
}

void SettingsStore::setOpenPort(bool on)
{
    const bool held = Store.value(RouterSection, OpenPortKey).has_value();
    if (!held && on == RouterSettings{}.openPort)
        return;
    if (held && router().openPort == on)
        return;
    Store.setValue(RouterSection, OpenPortKey, SettingsValues::writeTruth(on));
}

std::string SettingsStore::ownAddress() const
{
    return Store.value(SettingsKeys::ShareSection, SettingsKeys::MyAddress).value_or(std::string());
}

void SettingsStore::setOwnAddress(const std::string &text)
{
    const auto held = Store.value(SettingsKeys::ShareSection, SettingsKeys::MyAddress);
    if (held ? *held == text : text.empty())
        return;
    Store.setValue(SettingsKeys::ShareSection, SettingsKeys::MyAddress, text);
}
