#pragma once
// The real program copied into a scratch folder of its own, so the settings.ini beside it is the
// test's, with a scratch home and a scratch current directory; started on the offscreen platform.

#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <memory>

namespace TestSupport {

class ProgramCopy
{
public:
    // settings.ini's [Network] and [Router] sections for a copy that reaches nothing but the
    // test's own servers: every address service, fallback and the version host at `nowhere` (a
    // closed loopback host:port) unless the test names its own first echo service, and the router
    // never asked.
    static QByteArray closedNetwork(const QByteArray &nowhere, const QByteArray &firstService = {})
    {
        return "[Network]\r\nWanIpService1=" + (firstService.isEmpty() ? nowhere : firstService)
               + "\r\nWanIpService2=" + nowhere + "\r\nWanIpFallbacks=http://" + nowhere
               + "/\r\nVersionHost=" + nowhere + "\r\n\r\n[Router]\r\nOpenPort=FALSE\r\n\r\n";
    }

    ProgramCopy()
    {
#ifdef Q_OS_WIN
        Program = Dir.filePath(QStringLiteral("dorvane.exe"));
#else
        Program = Dir.filePath(QStringLiteral("dorvane"));
#endif
        QFile::copy(QStringLiteral(DORVANE_PROGRAM), Program);
        QFile::setPermissions(Program, QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                           | QFileDevice::ExeOwner);
        for (const char *folder : {"cwd", "home/.config", "home/.local/share"})
            QDir(Dir.path()).mkpath(QString::fromLatin1(folder));
    }

    QString path(const QString &name) const { return Dir.filePath(name); }
    // The copied program file; runAs() starts it by another name for the same file (a bind
    // mount of it elsewhere), so that the settings.ini it uses is the one beside that name.
    QString program() const { return Program; }
    void runAs(const QString &program) { Program = program; }
    QString settings() const { return path(QStringLiteral("settings.ini")); }
    QString sitesList() const { return path(QStringLiteral("cwd/SitesList.txt")); }

    // Starts the program; it runs until the returned process is told otherwise. `platform`:
    // the Qt platform plug-in (the display of the environment is left out unless it is "xcb" or
    // "windows").
    // `workingDirectory` and the variables of `extra` replace the copy's own. `wrapper`: a command
    // the program is started through (`ip netns exec NAME`), which must run it in its own place,
    // so that the process's PID is the program's.
    std::unique_ptr<QProcess> start(const QStringList &arguments = {},
                                    const QString &platform = QStringLiteral("offscreen"),
                                    const QString &workingDirectory = {},
                                    const QProcessEnvironment &extra = {},
                                    const QStringList &wrapper = {}) const
    {
        auto process = std::make_unique<QProcess>();
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // Under Wine the windows platform draws on the X display too.
        if (platform != QLatin1String("xcb") && platform != QLatin1String("windows")) {
            for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY"})
                environment.remove(QString::fromLatin1(name));
        }
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), platform);
        environment.insert(QStringLiteral("HOME"), path(QStringLiteral("home")));
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), path(QStringLiteral("home/.config")));
        environment.insert(QStringLiteral("XDG_DATA_HOME"), path(QStringLiteral("home/.local/share")));
        for (const QString &name : extra.keys())
            environment.insert(name, extra.value(name));
        process->setProcessEnvironment(environment);
        process->setWorkingDirectory(workingDirectory.isEmpty() ? path(QStringLiteral("cwd")) : workingDirectory);
        if (wrapper.isEmpty())
            process->start(Program, arguments);
        else
            process->start(wrapper.first(), wrapper.mid(1) + QStringList{Program} + arguments);
        process->waitForStarted(10000);
        return process;
    }

private:
    QTemporaryDir Dir;
    QString Program;
};

} // namespace TestSupport
