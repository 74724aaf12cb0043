#pragma once
// The version checker: reads the version page on the maker's web server, compares it with the
// running version and tells the user what it found. One checker at a time.

#include "platform/HttpClient.h"

#include <QObject>
#include <QPointer>
#include <QWidget>

#include <functional>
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

class Network;

class TUpdater
{
public:
    // Counts the checker. It fetches through `net`; its dialogs are owned by `owner` (may be null).
    explicit TUpdater(Network &net, QWidget *owner = nullptr);
    ~TUpdater();
    TUpdater(const TUpdater &) = delete;
    TUpdater &operator=(const TUpdater &) = delete;

    // Starts a GET of http://host:port/path and returns at once. Then `done(body)`; on failure
    // `done("")` after the failure has been shown. Nothing is called once the checker is gone.
    void FetchPage(const std::string &host, const std::string &path, int port,
                   std::function<void(std::string)> done);

    // Starts fetching the version page from `host` on port 80 and returns at once. When it
    // arrives, tells the user what it found, offering to open `softwarePageUrl` when the page
    // differs from `versionText`, and then calls `finished`, the last thing the check does: the
    // checker may be destroyed in it. Nothing is shown or called once the checker is gone.
    void CheckVersion(const std::string &versionText, const std::string &host,
                      const std::string &pagePath, const std::string &softwarePageUrl,
                      std::function<void()> finished = {});

    // How many checkers exist (0 or 1).
    static int Count();

private:
    void Tell(const std::string &versionText, const std::string &body, const std::string &softwarePageUrl);

    Network &Net;
    QPointer<QWidget> Owner;
    // The checker's HTTP client: the program's client with its time and size limits.
    HttpLimits Limits;
    // Receives the fetch's result; the result is dropped, and the fetch given up, when the
    // checker goes.
    QObject Receiver;
};

// A new checker, or nothing when one exists already; then "Max Updaters created" has been shown.
std::unique_ptr<TUpdater> NewUpdater(Network &net, QWidget *owner = nullptr);
