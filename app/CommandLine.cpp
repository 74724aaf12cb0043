#include "app/CommandLine.h"

#include "Version.h"
#include "app/SettingsFile.h"
#include "presence/Invitation.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

namespace {

// One-letter names take one dash and longer names two, so "-h" and "--help" match while "-help"
// and "--h" do not.
bool spells(const QCommandLineOption &option, const QString &argument)
{
    for (const QString &name : option.names()) {
        const QString dashes = name.size() == 1 ? QStringLiteral("-") : QStringLiteral("--");
        if (argument == dashes + name)
            return true;
    }
    return false;
}

} // namespace

CommandLine::CommandLine(const QStringList &arguments)
    : Help({QStringLiteral("h"), QStringLiteral("help")},
           QStringLiteral("Shows this help and exits.")),
      Version({QStringLiteral("v"), QStringLiteral("version")},
              QStringLiteral("Shows the version and exits.")),
      UserData(QStringLiteral("user-data"),
               QStringLiteral("Keeps SitesList.txt and the presence file in the per-user data "
                              "folder (%1) instead of the current directory, and makes the "
                              "folder when it is missing. The launcher entry starts the "
                              "program so. An installed program (in a system folder, or in one "
                              "that is not yours or that you cannot write) always keeps them "
                              "there, and its settings in %2.")
                   .arg(QDir::toNativeSeparators(userDataFolder()),
                        QDir::toNativeSeparators(SettingsFile::userFallback())))
{
    Parser.setApplicationDescription(QStringLiteral(
        "Dorvane publishes your current Internet address for your friends, reads theirs, and "
        "calls them through Rozezizud."));
    Parser.addOption(Help);
    Parser.addOption(Version);
    Parser.addOption(UserData);
    Parser.addPositionalArgument(
        QStringLiteral("row"),
        QStringLiteral("The friends-list row to call at start, counted from 0 (decimal, or "
                       "hexadecimal after $ or 0x). Nothing, or UserId: no call. Arguments "
                       "after the first are ignored."),
        QStringLiteral("[row]"));
    Parser.addPositionalArgument(
        QStringLiteral("link"),
        QStringLiteral("An invitation link, dorvane:add?url=...&name=...: opens the Add Site dialog "
                       "filled in with the friend's address, in the copy already running if there "
                       "is one. Never read as a row."),
        QStringLiteral("[link]"));

    // The parser sees the options first, then everything else after "--" as positional text.
    QStringList options;
    QStringList rest;
    bool optionsEnded = false;
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString &argument = arguments[i];
        if (Invitation::isLink(argument.toStdString())) {
            Links << argument;
        } else if (optionsEnded) {
            rest << argument;
        } else if (argument == QLatin1String("--")) {
            optionsEnded = true;
        } else if (spells(Help, argument) || spells(Version, argument) || spells(UserData, argument)) {
            options << argument;
        } else {
            rest << argument;
        }
    }
    const QString program = arguments.isEmpty() ? QString() : arguments.first();
    Parser.parse(QStringList{program} + options + QStringList{QStringLiteral("--")} + rest);
}

QString CommandLine::dataFolder(const QString &programFolder) const
{
    if (userDataAsked() || SettingsFile::installed(programFolder))
        return userDataFolder();
    // A browser or a mail program starts the program for a link in a folder of its own choosing:
    // the friends list is then the one beside settings.ini, where a start from the program's own
    // entry (whose working folder is the program's folder) keeps it.
    if (!link().isEmpty())
        return programFolder;
    return {};
}

QString CommandLine::versionText()
{
    return QStringLiteral("dorvane %1\n").arg(QLatin1String(DorvaneVersion));
}

QString CommandLine::userDataFolder()
{
    return QDir(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation))
        .filePath(QStringLiteral("dorvane"));
}

bool CommandLine::makeUserDataFolder(bool *made)
{
    // Set first, so that the caller gets a defined answer on each early return.
    if (made)
        *made = false;
    const QString folder = userDataFolder();
    // A folder that is already there is accepted as it is; its permissions are not changed.
    if (QDir(folder).exists())
        return true;
    // The folder also holds the key of the stored password: the owner's alone.
    if (!QDir().mkpath(QFileInfo(folder).absolutePath()))
        return false;
    // The parents are made separately above, with default permissions, so that the owner-only ones
    // apply to this last folder alone. mkdir() also fails if the folder has appeared since the
    // test above.
    if (!QDir().mkdir(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner))
        return false;
    if (made)
        *made = true;
    return true;
}
