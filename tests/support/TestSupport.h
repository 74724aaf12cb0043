#pragma once
// Shared by the tests: loopback servers started per test, and a temporary home for one
// installation's files.

#include "app/MestrelConfig.h"

#include <QByteArray>
#include <QJsonObject>
#include <QMap>
#include "HostProcess.h"

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace TestSupport {

// Folder of the Python fixtures.
QString fixturesDir();
// The Python interpreter that sees Debian's packages.
QString python();
// A loopback TCP port on which nothing listens.
int closedPort();
// A loopback TCP port that takes connections (they wait in its backlog) and never says a word.
class SilentListener
{
public:
    SilentListener();
    ~SilentListener();
    SilentListener(const SilentListener &) = delete;
    SilentListener &operator=(const SilentListener &) = delete;
    int port() const { return Port; }

private:
    intptr_t Socket = -1;
    int Port = 0;
};
// Why taking a file's or folder's permissions away from its owner stops nothing here (root on
// Linux; Windows, where Qt sets only the read-only attribute), for a test row that needs it to
// skip with; empty where it does stop the program.
QString filePermissionsIgnored();
// Whether a host (as libcurl reads it from an address) is this machine: 127.0.0.0/8, [::1],
// localhost.
bool isLoopbackHost(const std::string &host);
// While one lives, a fetch of a host beyond this machine fails at once as refused, instead of
// ending the test program: for tests whose point is that such an address is never read.
class OutsideHostsRefused
{
public:
    OutsideHostsRefused();
    ~OutsideHostsRefused();
    OutsideHostsRefused(const OutsideHostsRefused &) = delete;
    OutsideHostsRefused &operator=(const OutsideHostsRefused &) = delete;
};
// While one lives, a fetch of `host` may go ahead although the name is not this machine's: for a
// name that the test answers itself, in the process (a stand-in for the system's resolver), so
// that nothing is looked up or sent beyond this machine.
class NameAnsweredHere
{
public:
    explicit NameAnsweredHere(std::string host);
    ~NameAnsweredHere();
    NameAnsweredHere(const NameAnsweredHere &) = delete;
    NameAnsweredHere &operator=(const NameAnsweredHere &) = delete;

private:
    std::string Host;
};
// While one lives, fetches are not checked against the loopback rule above: for a benchmark
// timing the program as it ships (which checks no host), whose every fetch in that time is its
// own loopback server's address.
class HostsUnchecked
{
public:
    HostsUnchecked();
    ~HostsUnchecked();
    HostsUnchecked(const HostsUnchecked &) = delete;
    HostsUnchecked &operator=(const HostsUnchecked &) = delete;
};
// Whether this Windows program runs under Wine (ntdll's wine_get_version); false on Linux.
bool underWine();
// Why an active-mode FTP upload to a server that never connects back cannot be tested here:
// under Wine libcurl then sends on its listening socket, and Wine's send there never returns
// (seen with WINEDEBUG=+winsock), so neither the connect limit nor a cancel can end it. Empty
// elsewhere.
QString activeNoConnectBackUntestable();
// A file's full name as the program shows it in a message: with the system's separators (on
// Windows backslashes; on Linux the name as it is).
QString shownPath(const QString &path);
// The prefix of the password's protected form on this system: "{sodium}", on Windows "{dpapi}".
std::string protectedPrefix();
// `clear` in this system's protected form, made with a key the program does not have: on Linux
// the key of another folder (made in `scratch`), on Windows the data protection with a second
// secret (entropy) the program never gives.
std::string foreignProtected(const std::string &clear, const QString &scratch);
// Makes at `path` a name that a file cannot be written to, whoever runs the test: on Linux a link
// into a folder that does not exist, on Windows a folder (Windows programs write through a link).
// Returns the words a file error gives for it ("File not found", "File access denied").
QString unwritableFile(const QString &path);
// Makes `link` a symbolic link to `target` on the file system itself (on Linux QFile::link; under
// Wine the host's ln -s, since QFile::link makes a Windows shortcut there). Returns whether it did.
bool symlink(const QString &target, const QString &link);
// Runs a second start's blocking request (`ask`) on a thread of its own while this thread turns
// the event loop the first copy answers in; whether it was answered (within 20 s).
bool askAndWait(const std::function<bool()> &ask);
// Reads a whole file (empty when missing).
QByteArray readFile(const QString &path);
void writeFile(const QString &path, const QByteArray &bytes);

// This process's threads now, by the name the system gives each (/proc/self/task/*/comm; on
// Windows the thread's description): how many bear each name.
QMap<QByteArray, int> threadNames();

// A fixture script run as a child process (on the Linux side: HostProcess); it prints its port
// on its first line.
class ServerProcess
{
public:
    ServerProcess(const QString &script, const QStringList &arguments);
    ~ServerProcess();
    int port() const { return Port; }

private:
    HostProcess Process;
    int Port = 0;
};

// One request as the HTTP fixture received it: the connection it came on (numbered from 1 as the
// server accepted them), whether that connection's TLS handshake resumed an earlier session, its
// Host header and its path.
struct ServedRequest {
    int connection = 0;
    bool resumed = false;
    QString host;
    QString path;
};

// A loopback HTTP server serving a temporary folder, with replies set per path.
class HttpFixture
{
public:
    // Whether a connection closes after each reply, or stays open for the client's next request.
    enum class Connections { CloseEach, KeepAlive };

    // Over HTTPS when given a certificate and its key (PEM files).
    explicit HttpFixture(Connections connections = Connections::CloseEach, const QString &certificate = {},
                         const QString &key = {});
    QString root() const { return Dir.path(); }
    int port() const { return Server->port(); }
    // "127.0.0.1:port", as a host setting.
    QString hostPort() const;
    QString url(const QString &path) const;
    void putFile(const QString &path, const QByteArray &bytes);
    // A reply for `path`: status, reason phrase, body; optional headers, delay (s), hang.
    void route(const QString &path, int status, const QString &reason, const QByteArray &body,
               const QJsonObject &extra = {});
    // The requests seen so far, one "GET /path User-Agent" line each.
    QStringList requests() const;
    // The same requests with the connection each came on, in the order they came.
    QList<ServedRequest> served() const;

private:
    QTemporaryDir Dir;
    bool Tls = false;
    QJsonObject Routes;
    std::unique_ptr<ServerProcess> Server;
};

// A loopback FTP server (pyftpdlib) with one user whose home is a temporary folder. `mode`
// makes it misbehave (see ftp_fixture.py): "ignore-quit", "no-connect-back", "silent", ...
class FtpFixture
{
public:
    FtpFixture(const QString &user = QStringLiteral("friend"),
               const QString &password = QStringLiteral("s3cret"), const QString &mode = {});
    QString home() const;
    int port() const { return Server->port(); }
    // The commands the server received (the password shown as "PASS ***").
    QStringList commands() const;
    // The server stops answering, as one that hangs does: each new connection is taken and never
    // greeted. answerAgain(): new connections are served again.
    void stopAnswering();
    void answerAgain();

private:
    QTemporaryDir Dir;
    std::unique_ptr<ServerProcess> Server;
};

// One installation's files in a temporary folder; every outside service points at a closed
// loopback port unless a test says otherwise, and the password is kept in the file, never in the
// desktop's Secret Service.
class Workspace
{
public:
    Workspace();
    QString path(const QString &name) const;
    QString workDir() const { return path(QStringLiteral("work")); }
    MestrelConfig config(const QStringList &arguments = {}) const;

private:
    QTemporaryDir Dir;
    int Closed;
};

} // namespace TestSupport
