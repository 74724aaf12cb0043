#pragma once
// The settings store: settings.ini read once and held in memory for the whole run, turned into
// the main window's values and taken back from them, and written whenever it takes them, when a
// server key is accepted and at the end. Every value is read and written by its setting's row in
// app/SettingsTable.h (its form, range, default and rule). It knows no window: the window hands it
// plain values and the screen facts they depend on. The password's life is StoredPassword's.

#include "app/IniFile.h"
#include "app/SettingsFile.h"
#include "app/SettingsTable.h"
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

// The main window's stored values: its placement, and the values of its fields by setting.
// Applying, a value left out is one the window keeps as it is (its key is missing or cannot be
// read); saving, a value left out keeps what the store holds.
struct FormSettings {
    enum class Show { Normal, Minimized, Maximized };

    // Placement. `normal` is the window's frame in screen pixels; applied, the window moves to
    // its top left corner and keeps its own size. `flags` and `minMaxPositions` have no
    // counterpart in the window: the store carries them from the file, and a save that leaves
    // them out writes the carried ones.
    std::optional<Show> show;
    std::optional<QRect> normal;
    std::optional<int> flags;
    std::optional<SettingsValues::Four> minMaxPositions;

    // The values of the settings the window shows (those with a widget in app/SettingsTable.h),
    // and at a save the friends list's column widths once the user has set them. The password is
    // in clear here; the store hands it to its StoredPassword on its way to the file.
    Settings::Values fields;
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
    // The values to apply to the window; clears the saved marker. [Form1]'s are those its file
    // holds and can be read (none when FormVersion is below 0); the other sections' the window
    // shows are always given, their default where the file has none. A placement number that
    // cannot be read counts as missing and costs nothing else.
    Restored restore(const ScreenFacts &screen);
    // Takes the window's values into the store, each by its setting's rule (set()): the other
    // sections' first, then [Form1]'s placement and fields in the file's order; sets the saved
    // marker and writes the file (commit()), so a crash loses nothing taken. An unreadable
    // placement number keeps its text as long as the value given means what was assumed for it.
    // The password goes to password().take(). Raises std::runtime_error, once everything else is
    // stored and written, saying what went wrong: a password that cannot be protected (it is then
    // stored empty), or a write that failed (each failure once per run, finish() included).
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

    // A setting as the file holds it: read in its form and brought into its range; nothing when
    // its key is missing or cannot be read (the password: what its field shows, StoredPassword).
    std::optional<Settings::Value> stored(const Settings::Setting &setting) const;
    // The value in use: the file's, else the default (an empty text counts as missing).
    std::optional<Settings::Value> value(const Settings::Setting &setting) const;
    // The same as a text, a number or a truth value; empty, 0 or false for a setting with none.
    QString text(const Settings::Setting &setting) const;
    int number(const Settings::Setting &setting) const;
    bool truth(const Settings::Setting &setting) const;
    // Takes a value by its setting's rule (Settings::Written); it is written with the file.
    void set(const Settings::Setting &setting, const Settings::Value &value);
    // The friends list's column widths (Site, Nickname, Status): nothing unless all three can be
    // read.
    std::optional<std::array<int, 3>> sitesListColumns() const;

    // The certificate and host key fingerprints the user accepted, in section [KnownServers],
    // one key per protocol, host and port: "sftp://example.net:22=SHA256:...". Empty when none.
    std::string acceptedKey(UploadProtocol protocol, const std::string &host, int port) const;
    // Remembers one and writes the file (commit(); a failure is told by finish()); false (and
    // nothing kept) when the host is not a plain host name or address.
    bool acceptKey(UploadProtocol protocol, const std::string &host, int port, const std::string &fingerprint);

    // The file that was read, and the file that will be written.
    QString filePath() const { return ReadPath; }
    QString writePath() const { return WritePath; }
    bool readOnly() const { return ReadOnly; }
    // Whether a save has happened since the last apply.
    bool saved() const { return Saved; }
    // Whether the last write of the file failed (commit() or finish()), so the file does not
    // hold what the store holds.
    bool writeFailed() const { return WriteFailed; }

private:
    std::optional<std::string> read(const std::string &key) const;
    void write(const std::string &key, const std::string &value);
    // The text a value takes in the file; nothing for a value the setting cannot take.
    std::optional<std::string> written(const Settings::Setting &setting, const Settings::Value &value) const;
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
    SettingsValues::Four MinMaxPositions;
    // Placement keys whose text is not a whole number, with the text a save would write for
    // what the apply assumed in its place: while a save writes that, the text stays.
    std::map<std::string, std::string> Unreadable;
    std::set<std::string> Reported;
    std::unique_ptr<StoredPassword> Password;
};
