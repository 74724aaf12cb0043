// The entry: reads the command line, creates the main window, shows it and runs the message loop.

#include "app/CommandLine.h"
#include "app/SettingsFile.h"
#include "app/UnitMestrel.h"
#include "platform/Dialogs.h"
#include "platform/HttpClient.h"
#include "platform/OpenFiles.h"
#include "platform/SessionEnd.h"
#include "platform/SingleInstance.h"
#include "presence/Invitation.h"
#include "presence/SitesList.h"

#include <QApplication>
#include <QDir>
#include <QLockFile>

#include <cstdio>

namespace {

// A start that is not the running copy refuses its link itself: on standard error, and in its own
// error report unless another such start shows one now (a burst of links gives one box).
void refuseLink(const SingleInstance &instance, const QString &text)
{
    std::fprintf(stderr, "%s: %s.\n", qPrintable(Dialogs::appTitle()), qPrintable(text));
    if (const auto turn = instance.messageTurn())
        Dialogs::errorReport(nullptr, text);
}

QStringList rawArguments(int argc, char *argv[])
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    return arguments;
}

} // namespace

int main(int argc, char *argv[])
{
    // Help and version are answered before any window system is opened, so they work with no
    // display at all.
    {
        const CommandLine early(rawArguments(argc, argv));
        if (early.helpAsked() || early.versionAsked()) {
            QCoreApplication text(argc, argv);
            const CommandLine line(QCoreApplication::arguments());
            const QString answer = line.helpAsked() ? line.helpText() : CommandLine::versionText();
            std::fputs(answer.toLocal8Bit().constData(), stdout);
            return 0;
        }
    }

    HttpClient::globalInitAtStartIfNeeded();
    OpenFiles::allowMany();
    QApplication application(argc, argv);
    QGuiApplication::setDesktopFileName(QStringLiteral(DORVANE_APP_ID));
    // Read again without the window system's own options, which QApplication has taken out.
    const CommandLine line(QCoreApplication::arguments());
    MestrelConfig config;
    config.arguments = line.positional();
    // Where the files go: an installed program (in a system folder, or one the user cannot write)
    // keeps them in the user's folders, with or without --user-data, and writes nothing beside
    // itself; a copy in a folder of the user's own keeps settings.ini beside itself and the
    // friends list in the current directory, unless --user-data is given (or, for a start with an
    // invitation link, beside settings.ini).
    const QString programFolder = QCoreApplication::applicationDirPath();
    config.settingsPath = SettingsFile::locate(programFolder).writePath;
    config.workDir = line.dataFolder(programFolder);
    if (!config.workDir.isEmpty() && config.workDir == CommandLine::userDataFolder())
        CommandLine::makeUserDataFolder(&config.dataFolderMade);
    // One running copy per settings file and per data folder (the friends list and the presence
    // file): a second start, of this installation or of another one writing the same folder,
    // brings the running copy to the front, hands it the invitation link it was given, and ends.
    const QString settingsPath = config.settingsPath;
    const QString dataFolder = config.workDir.isEmpty() ? QDir::currentPath() : config.workDir;
    SingleInstance instance({settingsPath, QDir(dataFolder).filePath(QString::fromLatin1(SitesList::FileName))});
    if (!instance.primary()) {
        // A link is checked here, before anything is handed over: the running copy is not
        // asked to show what this start can refuse itself.
        if (!line.link().isEmpty()) {
            const Invitation::Reading reading = Invitation::read(line.link().toStdString());
            if (!reading.link) {
                refuseLink(instance, TFormMestrel::invitationRefused(reading.refusal));
                return 3;
            }
        }
        if (line.link().isEmpty() ? instance.activateRunning() : instance.handOver(line.link()))
            return 0;
        const QString held = QDir::toNativeSeparators(instance.heldFile());
        if (instance.problem().isEmpty())
            std::fprintf(stderr, "Dorvane is running already with %s, but does not answer.\n", qPrintable(held));
        else
            std::fprintf(stderr, "Dorvane is running already with %s, but cannot be reached: %s.\n", qPrintable(held),
                         qPrintable(instance.problem()));
        return 1;
    }
    // Signals from here on wait until the window can take them.
    SessionEnd sessionEnd;
    TFormMestrel FormMestrel(config);
    QObject::connect(&instance, &SingleInstance::activationRequested, &FormMestrel, &TFormMestrel::BringToFront);
    // A link waits for its turn among the window's reports, shown from the event loop.
    QObject::connect(&instance, &SingleInstance::linkReceived, &FormMestrel, &TFormMestrel::OpenInvitation);
    if (!instance.problem().isEmpty()) {
        const QString text = QStringLiteral("Other starts of Dorvane cannot reach this one, so they cannot bring it to "
                                            "the front or hand it an invitation link: %1")
                                 .arg(instance.problem());
        std::fprintf(stderr, "%s: %s.\n", qPrintable(Dialogs::appTitle()), qPrintable(text));
        FormMestrel.Reports.errorReport(QStringLiteral("start"), text);
    }
    QObject::connect(&sessionEnd, &SessionEnd::requested, &FormMestrel, &TFormMestrel::EndSession);
    sessionEnd.start();
    // Closed from the tray icon's menu, the window was hidden, so no last window closes.
    QObject::connect(&FormMestrel, &TFormMestrel::windowClosed, &application, &QCoreApplication::quit,
                     Qt::QueuedConnection);
    // A row number on the command line is called first; the window follows, then the Add Site
    // dialog of an invitation link.
    if (!line.link().isEmpty())
        FormMestrel.OpenInvitation(line.link());
    FormMestrel.showAfterAutoCall();
    const int status = QApplication::exec();
    // settings.ini is written as the run ends; a file that could not be saved shows in the status.
    const int saved = FormMestrel.FinishRun();
    return status != 0 ? status : saved;
}
