#pragma once
// The settings store: settings.ini read once and held in memory for the whole run, turned into
// the main window's values and taken back from them, and written once at the end. It knows no
// window: the window hands it plain values and the screen facts they depend on.

#include "app/IniFile.h"
#include "app/SettingsFile.h"
#include "app/SettingsValues.h"
#include "platform/UploadProtocol.h"

#include <QRect>
#include <QSize>
#include <QString>
#include <QStringList>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <cstdint>
#include <string>
#include <vector>

class SecretStore;

// What the placement depends on, measured by the caller.
struct ScreenFacts {
    // Logical pixels per inch of the primary screen.
    int pixelsPerInch = 96;
    // The primary screen's size in device pixels.
    QSize size;
    // The window's frame as it stands: unreadable numbers of a stored rectangle keep its edges.
    QRect frame;
};

// The main window's stored values. Applying, a value left out is one the window keeps as it is
// (its key is missing or cannot be read); saving, a value left out keeps what the store holds.
struct FormSettings {
    enum class Show { Normal, Minimized, Maximized };
    struct Range {
        int minimum;
        int maximum;
    };
    // The ranges of the four spin edits; a stored number is brought into its range.
    static constexpr Range FtpPortRange{1, 65535};
    static constexpr Range ReceiveEveryRange{5, 100};
    static constexpr Range RozezizudPortRange{1000, 64000};
    static constexpr Range TransmitEveryRange{60, 9999};

    // Placement. `normal` is the window's frame in screen pixels; applied, the window moves to
    // its top left corner and keeps its own size. `flags` and `minMaxPositions` have no
    // counterpart in the window: the store carries them from the file, and a save that leaves
    // them out writes the carried ones.
    std::optional<Show> show;
    std::optional<QRect> normal;
    std::optional<int> flags;
    std::optional<SettingsValues::Four> minMaxPositions;

    // The twelve values of the publisher and receiver panels. The password is in clear here;
    // the store hands it to its SecretStore on its way to the file.
    std::optional<QString> path;
    std::optional<QString> host;
    std::optional<QString> user;
    std::optional<QString> rozezizudPath;
    std::optional<QString> nickName;
    std::optional<bool> passiveMode;
    std::optional<bool> autoOnline;
    std::optional<int> ftpPort;
    std::optional<QString> password;
    std::optional<int> receiveEvery;
    std::optional<int> rozezizudPort;
    std::optional<int> transmitEvery;
    // How the presence file is uploaded. Stored after the twelve, and only once it is not FTP
    // or the file holds it already: a file without it means FTP.
    std::optional<UploadProtocol> protocol;
};

// The outside services of section [Network]: the stored value where one is given and not
// empty, else the built-in one.
struct NetworkSettings {
    // The two title services ask nothing unless set; the plain-address services answer.
    QString wanIpService1;
    QString wanIpService2;
    // Long-lived public services that answer with the caller's address as the whole body.
    QString wanIpFallbacks = QStringLiteral(
        "https://api.ipify.org/,https://ipv4.icanhazip.com/,https://checkip.amazonaws.com/");
    QString versionHost = QStringLiteral("www.zelkora.example.com");
};

// Section [Friends]: the notices of friends coming online and going offline, and how long a
// friend's record may go unpublished before his row is shown stale. Missing keys give these.
struct FriendsSettings {
    bool notify = true;
    int staleAfterMinutes = 10;
    // A stored number of minutes is brought into this range.
    static constexpr FormSettings::Range StaleAfterRange{1, 24 * 60};
};

class SettingsStore
{
public:
    // settings.ini at `settingsPath`, or where SettingsFile chooses when it is empty.
    static SettingsFile::Location locate(const QString &settingsPath);

    // Reads the file at the location's read path; `secrets` keeps the password
    // (SecretStore::forCurrentUser). A password kept in the Secret Service is asked for here and
    // comes later (whenPasswordLoaded).
    SettingsStore(const SettingsFile::Location &location, std::unique_ptr<SecretStore> secrets);
    // The same with the password kept protected in the file, its key in `keyDirectory`.
    SettingsStore(const SettingsFile::Location &location, const QString &keyDirectory);
    ~SettingsStore();
    SettingsStore(const SettingsStore &) = delete;
    SettingsStore &operator=(const SettingsStore &) = delete;

    struct Restored {
        FormSettings values;
        // Placement numbers that are not whole numbers and were not reported before in this
        // run, one line each, naming the value, the key and the file; empty when none.
        QString report;
    };
    // The values to apply to the window; clears the saved marker. A placement number that
    // cannot be read counts as missing and costs nothing else.
    Restored restore(const ScreenFacts &screen);
    // Takes the window's values into the store and sets the saved marker. An unreadable
    // placement number keeps its text as long as the value given means what was assumed for it.
    // A changed password goes to the SecretStore, which may answer later (whenPasswordKept); the
    // file's value for it keeps its place meanwhile. Raises std::runtime_error, once everything
    // else is stored, when the password cannot be protected (it is then stored empty). A
    // password the Secret Service did not hand over in this run keeps its marker as long as the
    // window gives an empty one.
    void save(const FormSettings &values, const ScreenFacts &screen);
    // As the program ends: runs `saveNow` unless a save happened since the last apply; a
    // password still waiting for the Secret Service is kept protected in the file instead; then
    // writes the file, unless it is read-only or could not be read. Raises one
    // std::runtime_error saying everything that went wrong. Only the first call does anything.
    void finish(const std::function<void()> &saveNow);

    // The password behind the file's value: known at once when the file holds it, once the
    // Secret Service has answered when it is kept there. Nothing while it is asked for, and
    // when it could not be had.
    std::optional<QString> password() const;
    // Whether asking for the password has ended (answered, failed, or past its limit).
    bool passwordLoaded() const { return !PasswordLoading; }
    // Runs `then` once asking for the password has ended; at once when it has.
    void whenPasswordLoaded(std::function<void()> then);
    // Whether the password the last save took still waits for the Secret Service.
    bool keepingPassword() const { return Keeping; }
    // Runs `done` once the password the last save took is kept: in the Secret Service, or
    // protected in the file when that failed or did not answer within its limit. `done` gets
    // what went wrong when it could be kept nowhere, else an empty text. At once when nothing
    // waits.
    void whenPasswordKept(std::function<void(const QString &problem)> done);
    // Whether the password goes to the desktop's Secret Service.
    bool usesSecretService() const;

    NetworkSettings network() const;
    FriendsSettings friends() const;
    // Stores whether notices are shown. A value that is what the file already means (its key,
    // else the default) leaves the file as it is, so a file without the section gains none.
    void setNotify(bool on);
    // A value of the file as held (sections and keys compared without regard to case).
    std::optional<QString> value(const QString &section, const QString &key) const;
    // Sets a value in the store (written with the file at the end); a new key is appended to its
    // section.
    void setValue(const QString &section, const QString &key, const QString &value);

    // The certificate and host key fingerprints the user accepted, in section [KnownServers],
    // one key per protocol, host and port: "sftp://example.net:22=SHA256:...". Empty when none.
    std::string acceptedKey(UploadProtocol protocol, const std::string &host, int port) const;
    // Remembers one; false (and nothing kept) when the host is not a plain host name or address.
    bool acceptKey(UploadProtocol protocol, const std::string &host, int port, const std::string &fingerprint);
    static constexpr const char *KnownServersSection = "KnownServers";

    // The file that was read, and the file that will be written.
    QString filePath() const { return ReadPath; }
    QString writePath() const { return WritePath; }
    bool readOnly() const { return ReadOnly; }
    // Whether a save has happened since the last apply.
    bool saved() const { return Saved; }

    // The section of the window's values.
    static constexpr const char *Section = "Form1";

private:
    std::optional<std::string> read(const std::string &key) const;
    void write(const std::string &key, const std::string &value);
    std::optional<int> readWhole(const std::string &key, const std::string &meaning, bool reported,
                                 QStringList *report);
    void loadPassword();
    void endLoad(std::optional<std::string> password);
    void keepPassword(const std::string &clear);
    void settleKeep(uint64_t run, const std::string &stored, const std::string &problem);

    QString ReadPath;
    QString WritePath;
    IniFile Store;
    bool ReadOnly = false;
    QString ReadFailure;
    bool Saved = false;
    bool Finished = false;
    int PlacementFlags = 0;
    SettingsValues::Four MinMaxPositions{-1, -1, -1, -1};
    // Placement keys whose text is not a whole number, with the text a save would write for
    // what the apply assumed in its place: while a save writes that, the text stays.
    std::map<std::string, std::string> Unreadable;
    std::set<std::string> Reported;
    std::unique_ptr<SecretStore> Secrets;
    // The password as last read or saved, in clear; asking for it, and who waits for that.
    std::optional<std::string> Password;
    bool PasswordLoading = false;
    uint64_t LoadRun = 0;
    std::vector<std::function<void()>> LoadWaiters;
    // The keep under way (one at a time: a later save's keep replaces it), who waits for it, and
    // a failure that nobody has been told of yet.
    bool Keeping = false;
    uint64_t KeepRun = 0;
    std::string KeepingSecret;
    std::string KeepingPrevious;
    std::vector<std::function<void(const QString &)>> KeepWaiters;
    std::string KeepProblem;
    // Set as the program ends: a keep can no longer wait for the Secret Service.
    bool CannotWait = false;
};
