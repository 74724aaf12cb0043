#pragma once
// The settings store: settings.ini read once and held in memory for the whole run, turned into
// the main window's values and taken back from them, and written whenever it takes them, when a
// server key is accepted and at the end. It knows no window: the window hands it plain values
// and the screen facts they depend on. The password's life is StoredPassword's.

#include "app/IniFile.h"
#include "app/SettingsKeys.h"
#include "app/SettingsFile.h"
#include "app/SettingsValues.h"
#include "app/StoredPassword.h"
#include "platform/UploadProtocol.h"

#include <QRect>
#include <QSize>
#include <QString>
#include <QStringList>

#include <array>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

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
    // the store hands it to its StoredPassword on its way to the file.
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

// Section [Router]: whether the Rozezizud port is opened on the router while online (the "Open the
// port on my router" box). A missing key gives this.
struct RouterSettings {
    bool openPort = true;
};

class SettingsStore
{
public:
    // settings.ini at `settingsPath`; when it is empty, where SettingsFile::locate puts this
    // program's (beside it, or in the user's folder for an installed program).
    static SettingsFile::Location locate(const QString &settingsPath);

    // Reads the file at the location's read path; `secrets` keeps the password
    // (SecretStore::forCurrentUser). A password kept in the Secret Service is asked for here and
    // comes later (password().whenLoaded).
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
    // Takes the window's values into the store, sets the saved marker and writes the file
    // (commit()), so a crash loses nothing taken. An unreadable placement number keeps its text
    // as long as the value given means what was assumed for it. The password goes to
    // password().take(). Raises std::runtime_error, once everything else is stored and written,
    // saying what went wrong: a password that cannot be protected (it is then stored empty), or
    // a write that failed (each failure once per run, finish() included).
    void save(const FormSettings &values, const ScreenFacts &screen);
    // As the program ends: runs `saveNow` unless a save happened since the last apply; a
    // password still waiting for the Secret Service is kept protected in the file instead; then
    // writes the file, unless it is read-only or could not be read, or holds everything already.
    // Raises one std::runtime_error saying everything that went wrong and was not told before.
    // Only the first call does anything.
    void finish(const std::function<void()> &saveNow);
    // Writes the file now, unless it is read-only or could not be read at start, or finish()
    // has written it. Returns why it could not be written, or nothing.
    std::optional<QString> commit();

    // The FTP password: the file's value for it and the password behind it.
    StoredPassword &password() { return *Password; }
    const StoredPassword &password() const { return *Password; }

    NetworkSettings network() const;
    FriendsSettings friends() const;
    // Stores whether notices are shown. A value that is what the file already means (its key,
    // else the default) leaves the file as it is, so a file without the section gains none.
    void setNotify(bool on);
    // Section [SitesListColumns]: the friends list's column widths in pixels (Site, Nickname,
    // Status), each brought into ColumnWidthRange; nothing unless all three are whole numbers.
    std::optional<std::array<int, 3>> sitesListColumns() const;
    // Stores them (written with the file); the section appears only once this is called.
    void setSitesListColumns(const std::array<int, 3> &widths);
    static constexpr FormSettings::Range ColumnWidthRange{8, 10000};
    RouterSettings router() const;
    // Stores the box; written only once it differs from the default or the key is there, so a file
    // without the section gains none.
    void setOpenPort(bool on);
    // Section [Share]: the user's own address for friends as he typed it (UTF-8); empty when none.
    std::string ownAddress() const;
    // Stores it; written only once it has been set, so a file without the section gains none
    // while the field stays empty.
    void setOwnAddress(const std::string &text);
    // A value of the file as held (sections and keys compared without regard to case).
    std::optional<QString> value(const QString &section, const QString &key) const;
    // Sets a value in the store (written with the file at the end); a new key is appended to its
    // section.
    void setValue(const QString &section, const QString &key, const QString &value);

    // The certificate and host key fingerprints the user accepted, in section [KnownServers],
    // one key per protocol, host and port: "sftp://example.net:22=SHA256:...". Empty when none.
    std::string acceptedKey(UploadProtocol protocol, const std::string &host, int port) const;
    // Remembers one and writes the file (commit(); a failure is told by finish()); false (and
    // nothing kept) when the host is not a plain host name or address.
    bool acceptKey(UploadProtocol protocol, const std::string &host, int port, const std::string &fingerprint);
    static constexpr const char *KnownServersSection = SettingsKeys::KnownServersSection;

    // The file that was read, and the file that will be written.
    QString filePath() const { return ReadPath; }
    QString writePath() const { return WritePath; }
    bool readOnly() const { return ReadOnly; }
    // Whether a save has happened since the last apply.
    bool saved() const { return Saved; }
    // Whether the last write of the file failed (commit() or finish()), so the file does not
    // hold what the store holds.
    bool writeFailed() const { return WriteFailed; }

    // The section of the window's values.
    static constexpr const char *Section = SettingsKeys::Form1Section;

private:
    std::optional<std::string> read(const std::string &key) const;
    void write(const std::string &key, const std::string &value);
    std::optional<int> readWhole(const std::string &key, const std::string &meaning, bool reported,
                                 QStringList *report);

    QString ReadPath;
    QString WritePath;
    IniFile Store;
    bool ReadOnly = false;
    QString ReadFailure;
    bool Saved = false;
    bool Saving = false;
    bool Finishing = false;
    bool Finished = false;
    // What the last write put in the file (nothing before the first), and the write failures
    // told so far in this run.
    std::optional<std::string> Written;
    bool WriteFailed = false;
    QStringList ToldWriteFailures;
    int PlacementFlags = 0;
    SettingsValues::Four MinMaxPositions{-1, -1, -1, -1};
    // Placement keys whose text is not a whole number, with the text a save would write for
    // what the apply assumed in its place: while a save writes that, the text stays.
    std::map<std::string, std::string> Unreadable;
    std::set<std::string> Reported;
    std::unique_ptr<StoredPassword> Password;
};
