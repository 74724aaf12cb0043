#pragma once
// The version checker: reads the version page on the maker's web server, compares it with the
// running version and tells the user what it found. One checker at a time. What it tells is shown
// from the event loop, never inside the fetch's result: each box is handed to the owner's reports
// (WindowReports), and the check goes on once it is closed.

#include "platform/HttpClient.h"
#include "platform/ReportQueue.h"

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

// A version is at most this long; the fetch of the version page brings at most that and a line
// end (CR LF), and gives up on a longer page.
inline constexpr size_t LongestVersion = 32;
inline constexpr size_t VersionPageBytes = LongestVersion + 2;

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
// else - any other status or reason phrase, a redirect, a network failure - reads as offline. A
// reply given up at the size limit is judged by its status line like any other, and a 2xx one
// is a page too long to be a version (NotAVersionText).
std::optional<std::string> FailureText(const HttpResult &result);

// The information dialog's text for a version page that is not a version, with why.
std::string NotAVersionText(const std::string &why);

enum class Verdict {
    Silent,      // empty page (or a failed fetch, already reported): nothing to say
    NoUpdates,   // the page's version is byte for byte the running version
    UpdateFound, // any other version, older or malformed ones included
    NotAVersion  // longer than a version, or holding control characters
};
// What a page says: its version is the page less one line end at its end (CR LF, LF or CR), as
// most servers serve a file; a page that is only a line end is as empty.
struct Reading {
    Verdict verdict = Verdict::Silent;
    std::string version; // NoUpdates and UpdateFound: the page's version
    std::string why;     // NotAVersion: why, in plain words
};
Reading Read(const std::string &versionText, const std::string &body);
Verdict Judge(const std::string &versionText, const std::string &body);

// "Update Found. Version :" + version + CR + "Update Now ?", the version unchanged.
std::string UpdateOffer(const std::string &version);

} // namespace UpdaterRules

class Network;

class TUpdater
{
public:
    // Shows one of the checker's boxes when its turn comes: `show(closed)` opens it without
    // waiting and calls `closed` once it has been closed (WindowReports::add). Without one, each
    // box is shown as the event loop next turns.
    using Report = std::function<void(ReportQueue::Show show)>;

    // Counts the checker. It fetches through `net`; its dialogs are owned by `owner` (may be
    // null) and shown through `report`.
    explicit TUpdater(Network &net, QWidget *owner = nullptr, Report report = {});
    ~TUpdater();
    TUpdater(const TUpdater &) = delete;
    TUpdater &operator=(const TUpdater &) = delete;

    // Starts a GET of http://host:port/path and returns at once. Then `done(body)`; on failure
    // `done("")` once the failure's box has been closed. Nothing is called once the checker is
    // gone.
    void FetchPage(const std::string &host, const std::string &path, int port,
                   std::function<void(std::string)> done);

    // Starts fetching the version page from `host` on port 80 and returns at once. When it
    // arrives, tells the user what it found, offering to open `softwarePageUrl` when the page
    // differs from `versionText`, and once that box is closed calls `finished`, the last thing
    // the check does: the checker may be destroyed in it. Nothing is shown or called once the
    // checker is gone.
    void CheckVersion(const std::string &versionText, const std::string &host,
                      const std::string &pagePath, const std::string &softwarePageUrl,
                      std::function<void()> finished = {});

    // How many checkers exist (0 or 1).
    static int Count();

private:
    void Tell(const std::string &versionText, const std::string &body, const std::string &softwarePageUrl,
              const std::function<void()> &finished);
    // Hands a box to the reports: `open(closed)` opens it; `then()` runs once it has been closed,
    // unless the checker has gone meanwhile (then nothing is shown).
    void show(std::function<void(ReportQueue::Closed closed)> open, std::function<void()> then);

    Network &Net;
    QPointer<QWidget> Owner;
    Report Reports;
    // The checker's HTTP client: the program's client with its time limits, and a size limit of
    // VersionPageBytes.
    HttpLimits Limits;
    // Receives the fetch's result; the result is dropped, and the fetch given up, when the
    // checker goes.
    QObject Receiver;
};

// A new checker, or nothing when one exists already; then "Max Updaters created" has been shown
// (in the click that asked, not in any result).
std::unique_ptr<TUpdater> NewUpdater(Network &net, QWidget *owner = nullptr, TUpdater::Report report = {});
