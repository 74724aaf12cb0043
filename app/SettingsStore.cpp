#include "app/SettingsStore.h"

#include "app/IntegerText.h"
#include "platform/FtpUploader.h"
#include "platform/SecretStore.h"
#include "platform/Text8.h"

#include <QDir>
#include <QStringList>

#include <algorithm>
#include <cctype>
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

const char *const PasswordKey = "JvEditPassword_Text";

// The stored values in the order of the file: key, value form, and where the value lives.
struct StoredValue {
    const char *key;
    std::variant<Text, Truth, Number, Secret, Protocol> form;
};

const StoredValue StoredValues[] = {
    {"EditPath_Text", &FormSettings::path},
    {"EditHost_Text", &FormSettings::host},
    {"EditUser_Text", &FormSettings::user},
    {"EditRozezizudPath_Text", &FormSettings::rozezizudPath},
    {"EditNickName_Text", &FormSettings::nickName},
    {"CheckBoxPassiveMode_Checked", &FormSettings::passiveMode},
    {"CheckBoxAutoOnline_Checked", &FormSettings::autoOnline},
    {"JvDBSpinEditPort_Value", Number{&FormSettings::ftpPort, FormSettings::FtpPortRange}},
    {PasswordKey, Secret{&FormSettings::password}},
    {"JvSpinEditRefreshRec_Value", Number{&FormSettings::receiveEvery, FormSettings::ReceiveEveryRange}},
    {"JvSpinEditPortRozezizud_Value", Number{&FormSettings::rozezizudPort, FormSettings::RozezizudPortRange}},
    {"JvSpinEditRefreshTransmit_Value", Number{&FormSettings::transmitEvery, FormSettings::TransmitEveryRange}},
    {"ComboBoxProtocol_Text", &FormSettings::protocol},
};

// The services of section [Network].
struct ServiceKey {
    const char *key;
    QString NetworkSettings::*member;
};
const ServiceKey ServiceKeys[] = {
    {"WanIpService1", &NetworkSettings::wanIpService1},
    {"WanIpService2", &NetworkSettings::wanIpService2},
    {"WanIpFallbacks", &NetworkSettings::wanIpFallbacks},
    {"VersionHost", &NetworkSettings::versionHost},
};
const char *const NetworkSection = "Network";
const char *const FriendsSection = "Friends";
const char *const NotifyKey = "Notify";
const char *const StaleAfterKey = "StaleAfterMinutes";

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
    return settingsPath.isEmpty()
        ? SettingsFile::choose(SettingsFile::besideProgram(), SettingsFile::userFallback())
        : SettingsFile::Location{settingsPath, settingsPath};
}

SettingsStore::SettingsStore(const SettingsFile::Location &location, std::unique_ptr<SecretStore> secrets)
    : ReadPath(location.readPath), WritePath(location.writePath), Secrets(std::move(secrets))
{
    SettingsFile::Loaded loaded = SettingsFile::load(ReadPath);
    Store = std::move(loaded.ini);
    // The read-only mark belongs to the file that would be replaced.
    ReadOnly = loaded.readOnly && ReadPath == WritePath;
    ReadFailure = loaded.failure;
    loadPassword();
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
    const bool applies = readWhole("FormVersion", "0", true, &report).value_or(0) >= 0;
    const int flags = readWhole("Flags", std::to_string(PlacementFlags), applies, &report)
                          .value_or(PlacementFlags);
    const std::string suffix = SettingsValues::screenSuffix(screen.size.width(), screen.size.height());
    auto minMax = read("MinMaxPos" + suffix);
    if (!minMax)
        minMax = read("MinMaxPos");
    auto normal = read("NormPos" + suffix);
    if (!normal)
        normal = read("NormPos");
    const bool placed = minMax || normal;
    const int ppi = readWhole("PixelsPerInch", std::to_string(screen.pixelsPerInch), applies && placed,
                              &report)
                        .value_or(screen.pixelsPerInch);
    const int showCmd = readWhole("ShowCmd", showCommand(FormSettings::Show::Normal), applies, &report)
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
                           // A value that cannot be unprotected here gives an empty field; one
                           // that the Secret Service has not handed over leaves the field alone.
                           if (Password)
                               values.*secret.member = fromText8(*Password);
                           else if (!PasswordLoading && !SecretStore::isMarker(*text))
                               values.*secret.member = QString();
                       },
                       [&](Protocol member) { values.*member = Protocols::fromName(IniFile::trim(*text)); },
                   },
                   stored.form);
    }
    return restored;
}

void SettingsStore::loadPassword()
{
    const auto stored = read(PasswordKey);
    if (!stored)
        return;
    PasswordLoading = true;
    const uint64_t run = ++LoadRun;
    Secrets->load(*stored, [this, run](SecretStore::Loaded loaded) {
        if (run == LoadRun && PasswordLoading)
            endLoad(std::move(loaded.secret));
    });
}

void SettingsStore::endLoad(std::optional<std::string> password)
{
    PasswordLoading = false;
    Password = std::move(password);
    const std::vector<std::function<void()>> waiting = std::move(LoadWaiters);
    for (const auto &then : waiting)
        then();
}

std::optional<QString> SettingsStore::password() const
{
    return Password ? std::optional<QString>(fromText8(*Password)) : std::nullopt;
}

void SettingsStore::whenPasswordLoaded(std::function<void()> then)
{
    if (PasswordLoading)
        LoadWaiters.push_back(std::move(then));
    else
        then();
}

void SettingsStore::whenPasswordKept(std::function<void(const QString &)> done)
{
    if (Keeping) {
        KeepWaiters.push_back(std::move(done));
        return;
    }
    done(QString::fromLocal8Bit(std::exchange(KeepProblem, std::string())));
}

bool SettingsStore::usesSecretService() const
{
    return Secrets->usesSecretService();
}

void SettingsStore::keepPassword(const std::string &clear)
{
    const std::string previous = read(PasswordKey).value_or(std::string());
    // A password typed while the Secret Service's answer is awaited replaces that answer.
    if (PasswordLoading && !(clear.empty() && SecretStore::isMarker(previous)))
        endLoad(std::nullopt);
    // Nothing changes: a password that the Secret Service did not hand over while the field is
    // empty, one that it keeps already, or one that is on its way there.
    const bool unknownAndEmpty = clear.empty() && SecretStore::isMarker(previous) && !Password;
    const bool keptAlready = !Keeping && Password == clear && SecretStore::isMarker(previous);
    if (unknownAndEmpty || keptAlready || (Keeping && KeepingSecret == clear)) {
        write(PasswordKey, previous);
        return;
    }
    Password = clear;
    // The old value holds the key's place in the file until the new one is known.
    write(PasswordKey, previous);
    const uint64_t run = ++KeepRun;
    Keeping = true;
    KeepingSecret = clear;
    KeepingPrevious = previous;
    KeepProblem.clear();
    if (CannotWait) {
        const SecretStore::Kept kept = Secrets->keepInFile(clear, previous);
        return settleKeep(run, kept.stored, kept.problem);
    }
    Secrets->keep(clear, previous,
                  [this, run](SecretStore::Kept kept) { settleKeep(run, kept.stored, kept.problem); });
}

void SettingsStore::settleKeep(uint64_t run, const std::string &stored, const std::string &problem)
{
    if (run != KeepRun || !Keeping)
        return;
    Keeping = false;
    KeepingSecret.clear();
    KeepingPrevious.clear();
    write(PasswordKey, stored);
    KeepProblem = problem;
    const std::vector<std::function<void(const QString &)>> waiting = std::move(KeepWaiters);
    if (!waiting.empty()) {
        const QString told = QString::fromLocal8Bit(std::exchange(KeepProblem, std::string()));
        for (const auto &done : waiting)
            done(told);
    }
}

void SettingsStore::save(const FormSettings &values, const ScreenFacts &screen)
{
    write("FormVersion", "0");
    if (values.show)
        write("ShowCmd", showCommand(*values.show));
    if (values.flags)
        PlacementFlags = *values.flags;
    write("Flags", std::to_string(PlacementFlags));
    write("PixelsPerInch", std::to_string(screen.pixelsPerInch));
    if (values.minMaxPositions)
        MinMaxPositions = *values.minMaxPositions;
    const std::string suffix = SettingsValues::screenSuffix(screen.size.width(), screen.size.height());
    const std::string minMax = SettingsValues::writeFour(MinMaxPositions);
    write("MinMaxPos" + suffix, minMax);
    write("MinMaxPos", minMax);
    if (values.normal) {
        const std::string normal = SettingsValues::writeFour(edges(*values.normal));
        write("NormPos" + suffix, normal);
        write("NormPos", normal);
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
                           if (values.*secret.member)
                               keepPassword(toText8(*(values.*secret.member)));
                       },
                       [&](Protocol member) {
                           const auto protocol = values.*member;
                           if (protocol && (*protocol != UploadProtocol::Ftp || read(stored.key)))
                               write(stored.key, Protocols::name(*protocol));
                       },
                   },
                   stored.form);
    }

    Saved = true;
    // A keep that ended at once tells its failure here; a later one tells whoever waits for it.
    if (!Keeping && !KeepProblem.empty())
        throw std::runtime_error(std::exchange(KeepProblem, std::string()));
}

void SettingsStore::finish(const std::function<void()> &saveNow)
{
    if (Finished)
        return;
    Finished = true;
    CannotWait = true;
    QStringList problems;
    if (!Saved && saveNow) {
        try {
            saveNow();
        } catch (const std::exception &e) {
            problems << QString::fromLocal8Bit(e.what());
        }
    }
    if (Keeping) {
        // The Secret Service has not answered in time: the password is kept in the file.
        const SecretStore::Kept kept = Secrets->keepInFile(KeepingSecret, KeepingPrevious);
        settleKeep(KeepRun, kept.stored, kept.problem);
    }
    if (!KeepProblem.empty())
        problems << QString::fromLocal8Bit(std::exchange(KeepProblem, std::string()));
    if (ReadOnly) {
        // A file marked read-only is never written; the run's changes are dropped.
    } else if (!ReadFailure.isEmpty()) {
        problems << QStringLiteral("The settings file %1 could not be read (%2), so it was left as it was")
                        .arg(QDir::toNativeSeparators(ReadPath), ReadFailure);
    } else if (const auto why = SettingsFile::save(WritePath, Store.serialize())) {
        problems << QStringLiteral("The settings could not be saved to %1: %2")
                        .arg(QDir::toNativeSeparators(WritePath), *why);
    }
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
    if (FtpUploader::url(protocol, host, port, "f").empty())
        return {};
    std::string name = Protocols::name(protocol);
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    std::string lowerHost = host;
    std::transform(lowerHost.begin(), lowerHost.end(), lowerHost.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return name + "://" + lowerHost + ":" + std::to_string(port);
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
