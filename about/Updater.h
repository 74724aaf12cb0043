#pragma once
// The version checker: reads the version page on the maker's web server, compares it with the
// running version and tells the user what it found. One checker at a time.

#include "platform/HttpClient.h"

#include <QPointer>
#include <QWidget>

#include <memory>
#include <optional>
#include <string>


// The version page: http://<VersionHost>:80/Brasko/Versions/DorvaneVersion.html
inline constexpr int VersionPort = 80;
inline constexpr const char *VersionPagePath = "Brasko/Versions/DorvaneVersion.html";
// Opened when the user accepts an update.
inline constexpr const char *SoftwarePageUrl = "http://www.zelkora.example.com/Brasko/SoftwareDorvane.php";

inline constexpr const char *MaxUpdatersText = "Max Updaters created";
inline constexpr const char *NoUpdatesText = "No updates found.";

// The decisions of a check, apart from any window.
namespace UpdaterRules {

// Whether `host` is a bare host name, IPv4 address or bracketed IPv6 address, optionally
// followed by ":" and a port from 1 to 65535 - and nothing that could change the address's path.
bool IsPlainHost(const std::string &host);

// "http://" + host + ":" + port + "/" + path. A host that already names its own port
// ("127.0.0.1:8080") keeps that port, and `port` is then not written.
std::string PageAddress(const std::string &host, const std::string &path, int port);

// The information dialog's text for a fetch that failed, or nothing when it succeeded. Only a
// reply whose status line reads exactly "404 Not Found" means the server is down; everything
// else - any other status or reason phrase, a redirect, a network failure - reads as offline.
std::optional<std::string> FailureText(const HttpResult &result);

enum class Verdict {
    Silent,      // empty page (or a failed fetch, already reported): nothing to say
    NoUpdates,   // the page is byte for byte the running version
    UpdateFound  // anything else, older or malformed versions included
};
Verdict Judge(const std::string &versionText, const std::string &body);

// "Update Found. Version :" + body + CR + "Update Now ?", the body unchanged.
std::string UpdateOffer(const std::string &body);

} // namespace UpdaterRules

class TUpdater
{
public:
    // Counts the checker; its dialogs are owned by `owner` (may be null).
    explicit TUpdater(QWidget *owner = nullptr);
    ~TUpdater();
    TUpdater(const TUpdater &) = delete;
    TUpdater &operator=(const TUpdater &) = delete;

    // GETs http://host:port/path and returns the body; on failure shows why and returns "".
    // The window stays live while it waits.
    std::string FetchPage(const std::string &host, const std::string &path, int port);

    // Fetches the version page from `host` on port 80 and tells the user what it found;
    // offers to open `softwarePageUrl` when the page differs from `versionText`.
    void CheckVersion(const std::string &versionText, const std::string &host,
                      const std::string &pagePath, const std::string &softwarePageUrl);

    // How many checkers exist (0 or 1).
    static int Count();

private:
    QPointer<QWidget> Owner;
    // The checker's HTTP client: the program's client with its time and size limits.
    HttpLimits Limits;
};

// A new checker, or nothing when one exists already; then "Max Updaters created" has been shown.
std::unique_ptr<TUpdater> NewUpdater(QWidget *owner = nullptr);
