#pragma once
// The program's command line: help, version, where the bare-named files go, the row to call and
// an invitation link to open.

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QString>
#include <QStringList>

class CommandLine
{
public:
    // `arguments` begins with the program's own name, as QCoreApplication::arguments() does.
    // Only the exact spellings of the options below are options (and everything after "--" is
    // not); any other text, "-1" or "--verison" too, is a positional argument, so the row
    // argument reads every text as the auto-call has always read it.
    explicit CommandLine(const QStringList &arguments);

    bool helpAsked() const { return Parser.isSet(Help); }
    bool versionAsked() const { return Parser.isSet(Version); }
    // Keep SitesList.txt and the presence file in userDataFolder() rather than the current
    // directory: the launcher entry's way of starting the program.
    bool userDataAsked() const { return Parser.isSet(UserData); }
    // The folder of SitesList.txt and the presence file for the program whose file is in
    // `programFolder`: userDataFolder() when --user-data is given or the program is an installed
    // one (SettingsFile::installed), so that a start from a terminal finds the friends of a start
    // from the launcher entry; else `programFolder` for a start with an invitation link (opened
    // from a browser, in the browser's folder); empty for the current directory.
    QString dataFolder(const QString &programFolder) const;
    // The positional arguments in order, invitation links left out; the first is the
    // friends-list row to call at start.
    QStringList positional() const { return Parser.positionalArguments(); }
    // The first argument that begins with "dorvane:", an invitation link (read, and refused when
    // it is no good one, by the window); empty for none. Such an argument is never a row.
    QString link() const { return Links.value(0); }

    // The usage text; names the program as the running application's arguments do.
    QString helpText() const { return Parser.helpText(); }
    // "dorvane 1.2": the application's name and version.
    static QString versionText();

    // $XDG_DATA_HOME/dorvane, normally ~/.local/share/dorvane.
    static QString userDataFolder();
    // Makes the folder, for the owner alone, when it is missing; returns whether it is there.
    // `made` (when given) tells whether this call made it.
    static bool makeUserDataFolder(bool *made = nullptr);

private:
    QCommandLineParser Parser;
    QCommandLineOption Help;
    QCommandLineOption Version;
    QCommandLineOption UserData;
    QStringList Links;
};
