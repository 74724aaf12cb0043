#pragma once
// Real FTPS, SFTP and WebDAV servers on loopback, run by a test for itself: vsftpd with explicit
// TLS and OpenSSH's sshd, each with keys made by the test and logging in a system account that the
// test makes for the run and removes afterwards; Apache's mod_dav over TLS with logins of its own. They need root and the programs; where either is
// missing, secureServersMissing() says why, and the test skips.

#include "platform/UploadProtocol.h"

#include "HostProcess.h"

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

namespace TestSupport {

// Why the servers cannot run here (not root, a program missing), or empty when they can.
QString secureServersMissing();

class TestUser;
// Why a test cannot log in to the servers with this account (the servers' reason, or the
// account's), or empty when it can.
QString secureServersUnusable(const TestUser *user);

// A system account made for this run (useradd), "dorvane-t<pid>-<n>", with a random password
// and a shell that cannot log in (nologin), whose home is a temporary folder; removed (userdel)
// with the object, and by a watch process as soon as this process has gone, however it ends.
// Accounts that a run left all the same are removed when the next one is made.
class TestUser
{
public:
    TestUser();
    ~TestUser();
    TestUser(const TestUser &) = delete;
    TestUser &operator=(const TestUser &) = delete;

    // Whether the account exists; why() says what failed when not.
    bool ok() const { return Made; }
    QString why() const { return Why; }
    QString name() const { return Name; }
    QString password() const { return Password; }
    QString home() const;
    // A folder under the home that the account owns (and can write to).
    void makeFolder(const QString &relative) const;
    // Removes everything in the home.
    void clearHome() const;

private:
    QTemporaryDir Dir;
    QString Name;
    QString Password;
    QString Why;
    bool Made = false;
    qint64 Watch = 0;
    // Accounts made by this process so far: each gets its own number.
    static inline int Serial = 0;
};

// Certificates made with openssl in a folder of their own: self-signed ones, and ones issued by
// a test authority (ca.pem) that a test can hand to HttpClient::setTrustedCertificates.
class TestCertificates
{
public:
    struct Pair {
        QString certificate;
        QString key;
    };
    TestCertificates();
    // A self-signed certificate for `name` (common name and DNS alternative name).
    Pair selfSigned(const QString &name);
    // A certificate for the alternative name `altName` ("IP:127.0.0.1", "DNS:elsewhere.test"),
    // issued by the test authority.
    Pair issued(const QString &altName);
    QString authority() const { return Dir.filePath(QStringLiteral("ca.pem")); }
    // The certificate's SHA-256 fingerprint as openssl prints it ("AB:CD:...").
    static QString fingerprint(const QString &certificate);

private:
    bool run(const QStringList &arguments);
    QTemporaryDir Dir;
    int Made = 0;
};

// vsftpd on a free loopback port: explicit TLS required for the login and the data, passive
// and active data connections on loopback; system accounts (a TestUser) log in to their homes.
class VsftpdFixture
{
public:
    explicit VsftpdFixture(const TestCertificates::Pair &certificate);
    ~VsftpdFixture();
    bool ok() const { return Port > 0; }
    int port() const { return Port; }
    // Stops the server and starts it again on the same port with another certificate.
    bool restart(const TestCertificates::Pair &certificate);
    // The commands the server received, in order ("AUTH TLS", "USER x", "PASS <password>", ...).
    QStringList commands() const;

private:
    bool start(const TestCertificates::Pair &certificate);
    void stop();
    QTemporaryDir Dir;
    HostProcess Server;
    int Port = 0;
};

// OpenSSH's sshd on a free loopback port with host keys of its own, password logins for the
// account only, and SFTP alone (no shell).
class SshdFixture
{
public:
    // `keyType` as ssh-keygen takes it: "ed25519", "ecdsa", "rsa".
    explicit SshdFixture(const TestUser &user, const QString &keyType = QStringLiteral("ed25519"));
    ~SshdFixture();
    bool ok() const { return Port > 0; }
    int port() const { return Port; }
    // The host key's fingerprint as ssh-keygen -l prints it ("SHA256:...").
    QString fingerprint() const;
    // Makes a new host key and starts the server again on the same port.
    bool renewHostKey();
    // What the server has logged so far.
    QString log() const;
    // Whether any client has asked to authenticate (sent a user name) so far.
    bool authenticationAsked() const;
    // Waits (up to 10 s) until the server has closed `count` SSH connections since it first
    // started, so that what it logged of them is complete.
    bool waitForClosedConnections(int count) const;

private:
    bool makeKey();
    bool start();
    void stop();
    QTemporaryDir Dir;
    HostProcess Server;
    QString User;
    QString KeyType;
    int Port = 0;
    int Starts = 0;
};

// Why a WebDAV server cannot run here (Apache or its mod_dav missing), or empty when it can.
QString webDavServerMissing();

// Apache's mod_dav on a free loopback port over TLS with the certificate given, as a web space
// that takes uploads: a PUT into /dav/ or a folder under it (which must be there) with a Basic
// login of `user` and `password` (a Digest login under /digest/), answered 201 for a new file and
// 204 for one replaced, 409 when the folder is not there; the same files to anyone by GET (the
// friends' read). /moved/ redirects (301) to /dav/. /full/ is a file system with no room left
// (full(): as root, in a mount namespace of the server's own), where a PUT is answered 507. Every
// request is logged: log().
class WebDavFixture
{
public:
    WebDavFixture(const TestCertificates::Pair &certificate, const QString &user, const QString &password);
    ~WebDavFixture();
    bool ok() const { return Port > 0; }
    int port() const { return Port; }
    // The local folder that /`relative` is served from.
    QString folder(const QString &relative = {}) const;
    // Makes the folder /`relative` (under /dav/, say), which the server can write to.
    void makeFolder(const QString &relative) const;
    // Whether /full/ is the full file system (else an ordinary folder).
    bool full() const;
    // "METHOD PATH STATUS USER" for each request answered so far, USER "-" when none logged in.
    QStringList log() const;

private:
    void stop();
    QTemporaryDir Dir;
    HostProcess Server;
    int Port = 0;
};

// One FTPS server (a self-signed certificate for "localhost") or SFTP server, and what a test
// needs to know of it whichever it is.
class SecureServer
{
public:
    SecureServer(UploadProtocol protocol, const TestUser &user, const QString &sshKeyType = QStringLiteral("ed25519"));
    bool ok() const;
    int port() const;
    // The certificate's or host key's fingerprint as openssl or ssh-keygen prints it.
    std::string fingerprint() const;
    // Another certificate or host key on the same port.
    bool renew();
    // Whether the user name (or anything after it) has reached the server so far.
    bool loginSent() const;
    // Waits until the server has noted the end of the first connection, so that its log is
    // complete.
    bool settle() const;
    VsftpdFixture *ftps() const { return Ftps.get(); }

private:
    TestCertificates Certificates;
    TestCertificates::Pair Pair;
    std::unique_ptr<VsftpdFixture> Ftps;
    std::unique_ptr<SshdFixture> Ssh;
};

} // namespace TestSupport
