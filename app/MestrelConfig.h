#pragma once
// Where one installation keeps its files and which outside services it asks.

#include <QString>
#include <QStringList>

#include <optional>

struct MestrelConfig {
    // Directory that bare file names (SitesList.txt, the presence file) resolve against;
    // empty means the process's current directory at the time of use. The entry sets the
    // per-user data folder here for --user-data and for an installed program
    // (CommandLine::dataFolder).
    QString workDir;
    // This start made `workDir` (the per-user data folder on first use): no friends list can be
    // there yet, so its absence is not reported; the list starts empty.
    bool dataFolderMade = false;
    // Full path of settings.ini; empty means where SettingsFile::locate puts the program's own:
    // beside the program file, or in the user's configuration directory for an installed
    // program (app/SettingsFile.h). The entry sets it so.
    QString settingsPath;
    // Directory of the key that protects the stored FTP password; empty means the user's data
    // directory (platform/SecretProtector.h).
    QString keyDir;
    // Address-echo services and the maker's web server ("host" or "host:port"); empty means the
    // value of settings.ini's [Network] section, else the built-in default.
    QString wanService1;
    QString wanService2;
    QString versionHost;
    // The plain-address services asked after the two above: a comma-separated list of http:// or
    // https:// addresses; empty means settings.ini's, else the built-in list.
    QString wanFallbacks;
    // Whether the FTP password may be kept in the desktop's Secret Service where one is running
    // (platform/SecretStore.h); otherwise it is kept protected in settings.ini.
    bool useSecretService = true;
    // Whether the router may be asked to open the Rozezizud port. Unset: the "Open the port on my
    // router" box as settings.ini's [Router] section has it. Set: the box starts so, and its state
    // is not stored (every window test sets it off, so no test reaches a router by mistake).
    std::optional<bool> openRouterPort;
    // The program's command-line arguments, without the program's own name.
    QStringList arguments;
};
