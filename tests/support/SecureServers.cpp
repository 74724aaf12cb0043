#include "SecureServers.h"

#include "TestSupport.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTest>
#include <QThread>

#ifdef _WIN32
#include <windows.h>
#else
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <cerrno>

namespace TestSupport {

namespace {

const QString Vsftpd = QStringLiteral("/usr/sbin/vsftpd");
const QString Sshd = QStringLiteral("/usr/sbin/sshd");
const QString Apache = QStringLiteral("/usr/sbin/apache2");
const QString ApacheModules = QStringLiteral("/usr/lib/apache2/modules");
const QString AccountPrefix = QStringLiteral("dorvane-t");
// The test accounts' shell: no login, no command (sshd runs its internal SFTP server without it).
const QString NoLogin = QStringLiteral("/usr/sbin/nologin");

QString program(const QString &name) { return hostProgram(name); }

// Runs a program to its end; its exit code, or -1 when it could not run. `input` goes to its
// standard input, so nothing secret is ever on a command line.
int runProgram(const QString &name, const QStringList &arguments, const QByteArray &input = {},
               QByteArray *output = nullptr, const QString &directory = {})
{
    HostProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    if (!directory.isEmpty())
        p.setWorkingDirectory(directory);
    p.start(program(name), arguments);
    if (!p.waitForStarted(10000))
        return -1;
    if (!input.isEmpty())
        p.write(input);
    p.closeWriteChannel();
    if (!p.waitForFinished(60000)) {
        p.kill();
        p.waitForFinished(5000);
        return -1;
    }
    if (output)
        *output = p.readAll();
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

// Whether something accepts connections on the loopback port.
bool listening(int port)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, static_cast<quint16>(port));
    return socket.waitForConnected(2000);
}

// What the accounts need of the system: asked directly on Linux, of the Linux side's programs
// under Wine.
#ifdef _WIN32
bool isRoot()
{
    QByteArray output;
    return runProgram(QStringLiteral("id"), {QStringLiteral("-u")}, {}, &output) == 0 && output.trimmed() == "0";
}
bool accountExists(const QString &name) { return runProgram(QStringLiteral("id"), {QStringLiteral("-u"), name}) == 0; }
bool giveToAccount(const QString &path, const QString &name)
{
    return runProgram(QStringLiteral("chown"), {name + QLatin1Char(':'), path}) == 0;
}
void openToAll(const QString &path) { runProgram(QStringLiteral("chmod"), {QStringLiteral("755"), path}); }
bool processGone(qint64 pid) { return runProgram(QStringLiteral("kill"), {QStringLiteral("-0"), QString::number(pid)}) != 0; }
// The accounts are named after a Linux process that lives as long as this test: its host runner.
qint64 ownProcess() { return qEnvironmentVariableIntValue("DORVANE_HOST_RUNNER_PID"); }
void makeSshdFolder() { runProgram(QStringLiteral("mkdir"), {QStringLiteral("-p"), QStringLiteral("-m"), QStringLiteral("755"), QStringLiteral("/run/sshd")}); }
#else
bool isRoot() { return ::geteuid() == 0; }
bool accountExists(const QString &name) { return ::getpwnam(name.toLatin1().constData()) != nullptr; }
bool giveToAccount(const QString &path, const QString &name)
{
    const passwd *account = ::getpwnam(name.toLatin1().constData());
    return account && ::chown(QFile::encodeName(path).constData(), account->pw_uid, account->pw_gid) == 0;
}
void openToAll(const QString &path) { ::chmod(QFile::encodeName(path).constData(), 0755); }
bool processGone(qint64 pid) { return ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH; }
qint64 ownProcess() { return ::getpid(); }
void makeSshdFolder() { ::mkdir("/run/sshd", 0755); }
#endif

// Starts `server` and waits until it listens on `port`; false (with a warning) when it ends first.
bool startListening(HostProcess &server, const QString &name, const QStringList &arguments, int port)
{
    server.start(name, arguments);
    if (!server.waitForStarted(10000)) {
        qWarning("cannot start %s", qPrintable(name));
        return false;
    }
    for (int i = 0; i < 200; ++i) {
        if (listening(port))
            return true;
        if (server.state() == QProcess::NotRunning) {
            qWarning("%s ended at once: %s", qPrintable(name), server.readAll().constData());
            return false;
        }
        QThread::msleep(50);
    }
    qWarning("%s does not listen on port %d", qPrintable(name), port);
    return false;
}

void stopProcess(HostProcess &process)
{
    if (process.state() == QProcess::NotRunning)
        return;
    process.terminate();
    if (!process.waitForFinished(5000)) {
        process.kill();
        process.waitForFinished(5000);
    }
}

// Accounts made by runs whose process has gone (their watch should have removed them; this
// catches one that could not run).
void removeLeftAccounts()
{
    const QByteArray passwd = readFile(hostFile(QStringLiteral("/etc/passwd")));
    const QRegularExpression made(QStringLiteral("^%1(\\d+)(-\\d+)?:").arg(AccountPrefix));
    for (const QByteArray &line : passwd.split('\n')) {
        const auto match = made.match(QString::fromLatin1(line));
        if (!match.hasMatch())
            continue;
        const qint64 pid = match.captured(1).toLongLong();
        if (pid > 0 && processGone(pid))
            runProgram(QStringLiteral("userdel"), {QStringLiteral("-f"), AccountPrefix + match.captured(1) + match.captured(2)});
    }
}

// The result has 21 characters: 3 fixed, 16 random and 2 fixed. The fixed ends ensure a capital, a
// small letter, a digit and a symbol, whatever is drawn. It holds no line break, which would split
// the line given to chpasswd.
QString randomPassword()
{
    // Leaves out I, O, l, 0 and 1, which look alike. The bound below is the array size less its
    // closing zero byte, and bounded() excludes the bound itself, so that byte is never drawn.
    static const char alphabet[] = "ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz23456789";
    QString password = QStringLiteral("Pw-");
    for (int i = 0; i < 16; ++i)
        password += QLatin1Char(alphabet[QRandomGenerator::system()->bounded(int(sizeof alphabet - 1))]);
    return password + QStringLiteral("#9");
}

} // namespace

QString secureServersMissing()
{
    if (const QString missing = hostProgramsMissing(); !missing.isEmpty())
        return missing;
    if (!isRoot())
        return QStringLiteral("the FTPS and SFTP servers need root to make a test account");
    if (program(Vsftpd).isEmpty())
        return QStringLiteral("vsftpd is not installed (tools/deps.sh installs it)");
    if (program(Sshd).isEmpty())
        return QStringLiteral("sshd is not installed (openssh-server; tools/deps.sh installs it)");
    if (program(NoLogin).isEmpty())
        return QStringLiteral("%1 is missing").arg(NoLogin);
    for (const char *name : {"openssl", "ssh-keygen", "useradd", "userdel", "chpasswd"}) {
        if (program(QLatin1String(name)).isEmpty())
            return QStringLiteral("%1 is not installed").arg(QLatin1String(name));
    }
    return {};
}

TestUser::TestUser()
    : Name(AccountPrefix + QString::number(ownProcess()) + QLatin1Char('-') + QString::number(++Serial)),
      Password(randomPassword())
{
    removeLeftAccounts();
    // The account reaches its home through the temporary folder.
    openToAll(Dir.path());
    QDir(Dir.path()).mkpath(QStringLiteral("home"));
    if (accountExists(Name))
        runProgram(QStringLiteral("userdel"), {QStringLiteral("-f"), Name});
    // useradd waits for nobody: a password file locked by another run is tried again.
    int code = -1;
    QByteArray output;
    for (int attempt = 0; attempt < 10 && code != 0; ++attempt) {
        if (attempt)
            QThread::msleep(300);
        code = runProgram(QStringLiteral("useradd"),
                          {QStringLiteral("-M"), QStringLiteral("-d"), home(), QStringLiteral("-s"), NoLogin, Name},
                          {}, &output);
    }
    if (code != 0) {
        Why = QStringLiteral("useradd failed: %1").arg(QString::fromLocal8Bit(output).trimmed());
        return;
    }
    Made = true;
    // A watch of its own removes the account as soon as this process has gone, however it ends
    // (a failed check, a crash, SIGKILL from a time limit): it outlives the process in a
    // session of its own, asks every half second whether the process is still there, then
    // runs userdel.
    const QString loop = QStringLiteral("while kill -0 \"$1\" 2>/dev/null; do sleep 0.5; done; "
                                        "\"$2\" -f \"$3\" >/dev/null 2>&1");
    const QStringList details = {QStringLiteral("dorvane-account-watch"), QString::number(ownProcess()),
                                 program(QStringLiteral("userdel")), Name};
#ifdef _WIN32
    // Run by the host runner, in a session of its own (setsid -f), out of the runner's reach when
    // it stops what this test started; it lets go of the runner's pipes at once, or the runner
    // would wait for their end (and this start with it) until the watch ends.
    runProgram(QStringLiteral("setsid"),
               QStringList{QStringLiteral("-f"), QStringLiteral("/bin/sh"), QStringLiteral("-c"),
                           QStringLiteral("exec </dev/null >/dev/null 2>&1; ") + loop}
                   + details);
#else
    const QStringList watch = QStringList{QStringLiteral("-c"), loop} + details;
    QProcess::startDetached(QStringLiteral("/bin/sh"), watch, QString(), &Watch);
#endif
    if (runProgram(QStringLiteral("chpasswd"), {}, (Name + QLatin1Char(':') + Password + QLatin1Char('\n')).toLatin1(),
                   &output)
        != 0) {
        Why = QStringLiteral("chpasswd failed: %1").arg(QString::fromLocal8Bit(output).trimmed());
        Made = false;
        return;
    }
    if (!giveToAccount(home(), Name)) {
        Why = QStringLiteral("cannot give the account its home");
        Made = false;
    }
}

TestUser::~TestUser()
{
    if (accountExists(Name))
        runProgram(QStringLiteral("userdel"), {QStringLiteral("-f"), Name});
#ifndef _WIN32
    if (Watch > 0)
        ::kill(static_cast<pid_t>(Watch), SIGTERM);
#endif
}

QString TestUser::home() const
{
    return QDir(Dir.path()).filePath(QStringLiteral("home"));
}

void TestUser::makeFolder(const QString &relative) const
{
    const QString path = QDir(home()).filePath(relative);
    QDir().mkpath(path);
    giveToAccount(path, Name);
}

// Empties the home but keeps the folder itself, and with it the ownership set by the constructor.
// Hidden entries go as well.
void TestUser::clearHome() const
{
    const QDir dir(home());
    for (const QFileInfo &entry : dir.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden)) {
        // isDir() follows links, so a link to a folder is told apart here: the link is removed as
        // a file, and the contents of the folder it points to stay.
        if (entry.isDir() && !entry.isSymLink())
            QDir(entry.filePath()).removeRecursively();
        else
            QFile::remove(entry.filePath());
    }
}

TestCertificates::TestCertificates() = default;

// openssl runs inside the temporary folder, so relative names such as ca.key, and the serial file
// openssl writes, end up there.
bool TestCertificates::run(const QStringList &arguments)
{
    QByteArray output;
    const int code = runProgram(QStringLiteral("openssl"), arguments, {}, &output, Dir.path());
    if (code != 0)
        qWarning("openssl %s failed: %s", qPrintable(arguments.join(QLatin1Char(' '))), output.constData());
    return code == 0;
}

TestCertificates::Pair TestCertificates::selfSigned(const QString &name)
{
    // The counter gives each call new file names, self1.pem and then self2.pem, so an earlier pair
    // stays usable after a new one is made.
    const QString base = QStringLiteral("self%1").arg(++Made);
    const Pair pair{Dir.filePath(base + QStringLiteral(".pem")), Dir.filePath(base + QStringLiteral(".key"))};
    // The name goes into subjectAltName as well as the common name, since current TLS clients
    // check host names against the former. -nodes leaves the key unencrypted, so a server can load
    // it without a passphrase.
    run({QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("ec"),
         QStringLiteral("-pkeyopt"), QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes"),
         QStringLiteral("-keyout"), pair.key, QStringLiteral("-out"), pair.certificate, QStringLiteral("-days"),
         QStringLiteral("2"), QStringLiteral("-subj"), QStringLiteral("/CN=") + name, QStringLiteral("-addext"),
         QStringLiteral("subjectAltName=DNS:") + name});
    return pair;
}

// `altName` is pasted into the openssl extension file as it is, so it must carry its type, as in
// DNS:localhost or IP:127.0.0.1.
TestCertificates::Pair TestCertificates::issued(const QString &altName)
{
    // The authority is made on the first call and reused after that, so a client that trusts it
    // once accepts the certificates of later calls too.
    if (!QFile::exists(authority()))
        run({QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("ec"),
             QStringLiteral("-pkeyopt"), QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes"),
             QStringLiteral("-keyout"), QStringLiteral("ca.key"), QStringLiteral("-out"), authority(),
             QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-subj"),
             QStringLiteral("/CN=Dorvane Test Authority"), QStringLiteral("-addext"),
             QStringLiteral("basicConstraints=critical,CA:TRUE"), QStringLiteral("-addext"),
             QStringLiteral("keyUsage=critical,keyCertSign,cRLSign")});
    // The counter is shared with selfSigned(): one self-signed pair followed by an issued one
    // gives self1 and issued2.
    const QString base = QStringLiteral("issued%1").arg(++Made);
    const Pair pair{Dir.filePath(base + QStringLiteral(".pem")), Dir.filePath(base + QStringLiteral(".key"))};
    const QString request = Dir.filePath(base + QStringLiteral(".csr"));
    const QString extensions = Dir.filePath(base + QStringLiteral(".ext"));
    // The extensions are handed over at signing time because openssl x509 -req does not take them
    // from the request by default.
    writeFile(extensions, ("subjectAltName=" + altName + "\nbasicConstraints=CA:FALSE\n"
                           "keyUsage=critical,digitalSignature\nextendedKeyUsage=serverAuth\n")
                              .toLatin1());
    run({QStringLiteral("req"), QStringLiteral("-newkey"), QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
         QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes"), QStringLiteral("-keyout"),
         pair.key, QStringLiteral("-out"), request, QStringLiteral("-subj"), QStringLiteral("/CN=test server")});
    run({QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"), request, QStringLiteral("-CA"),
         authority(), QStringLiteral("-CAkey"), QStringLiteral("ca.key"), QStringLiteral("-CAcreateserial"),
         QStringLiteral("-out"), pair.certificate, QStringLiteral("-days"), QStringLiteral("2"),
         QStringLiteral("-extfile"), extensions});
    return pair;
}

// openssl prints a label, an equals sign and the digest as hex pairs with colons; the part after
// the sign is returned. Empty when openssl fails, for example on a file that is not there.
QString TestCertificates::fingerprint(const QString &certificate)
{
    QByteArray output;
    if (runProgram(QStringLiteral("openssl"),
                   {QStringLiteral("x509"), QStringLiteral("-noout"), QStringLiteral("-fingerprint"),
                    QStringLiteral("-sha256"), QStringLiteral("-in"), certificate},
                   {}, &output)
        != 0)
        return {};
    const QString text = QString::fromLatin1(output).trimmed();
    return text.mid(text.indexOf(QLatin1Char('=')) + 1);
}

QString webDavServerMissing()
{
    if (const QString missing = hostProgramsMissing(); !missing.isEmpty())
        return missing;
    if (program(Apache).isEmpty() || !QFile::exists(hostFile(ApacheModules + QStringLiteral("/mod_dav_fs.so"))))
        return QStringLiteral("Apache with mod_dav is not installed (apache2; tools/deps.sh installs it)");
    if (program(QStringLiteral("openssl")).isEmpty())
        return QStringLiteral("openssl is not installed");
    return {};
}

WebDavFixture::WebDavFixture(const TestCertificates::Pair &certificate, const QString &user, const QString &password)
{
    QDir dir(Dir.path());
    for (const char *folder : {"www/dav", "www/digest", "www/full", "www/moved", "run", "lock"})
        dir.mkpath(QLatin1String(folder));
    // Apache's workers run as nobody (as root it will not serve as root): they write the folders
    // and the lock database; the rest is read by the parent, which keeps root.
    runProgram(QStringLiteral("chmod"), {QStringLiteral("755"), hostPath(Dir.path()), hostPath(dir.filePath(QStringLiteral("www")))});
    for (const char *folder : {"www/dav", "www/digest", "www/full", "lock"})
        runProgram(QStringLiteral("chmod"), {QStringLiteral("777"), hostPath(dir.filePath(QLatin1String(folder)))});
    // Basic logins by SHA-1 ({SHA}), Digest ones by MD5 of user:realm:password, as htpasswd and
    // htdigest write them.
    const QByteArray name = user.toUtf8();
    writeFile(dir.filePath(QStringLiteral("basic")),
              name + ":{SHA}" + QCryptographicHash::hash(password.toUtf8(), QCryptographicHash::Sha1).toBase64() + '\n');
    writeFile(dir.filePath(QStringLiteral("digest")),
              name + ":Dorvane test:"
                  + QCryptographicHash::hash(name + ":Dorvane test:" + password.toUtf8(), QCryptographicHash::Md5).toHex() + '\n');
    Port = closedPort();
    const QString p = hostPath(Dir.path());
    const QString modules = ApacheModules;
    QStringList conf = {
        QStringLiteral("ServerRoot %1").arg(p),
        QStringLiteral("ServerName 127.0.0.1"),
        QStringLiteral("Listen 127.0.0.1:%1").arg(Port),
        QStringLiteral("PidFile %1/run/httpd.pid").arg(p),
        QStringLiteral("DefaultRuntimeDir %1/run").arg(p),
        QStringLiteral("ErrorLog %1/error.log").arg(p),
        QStringLiteral("LogFormat \"%m %U %>s %u\" requests"),
        QStringLiteral("CustomLog %1/access.log requests").arg(p),
        QStringLiteral("User nobody"),
        QStringLiteral("Group nogroup"),
        QStringLiteral("StartServers 1"),
        QStringLiteral("MinSpareServers 1"),
        QStringLiteral("MaxSpareServers 2"),
    };
    for (const char *module : {"mpm_prefork", "authz_core", "authn_core", "authn_file", "auth_basic", "auth_digest",
                               "authz_user", "alias", "dav", "dav_fs", "ssl", "socache_shmcb"})
        conf << QStringLiteral("LoadModule %1_module %2/mod_%1.so").arg(QLatin1String(module), modules);
    conf << QStringLiteral("SSLEngine on")
         << QStringLiteral("SSLCertificateFile %1").arg(hostPath(certificate.certificate))
         << QStringLiteral("SSLCertificateKeyFile %1").arg(hostPath(certificate.key))
         << QStringLiteral("DocumentRoot %1/www").arg(p)
         << QStringLiteral("DavLockDB %1/lock/dav").arg(p)
         << QStringLiteral("<Directory %1/www>").arg(p)
         << QStringLiteral("  Dav On")
         << QStringLiteral("  AuthName \"Dorvane test\"")
         << QStringLiteral("  AuthType Basic")
         << QStringLiteral("  AuthUserFile %1/basic").arg(p)
         << QStringLiteral("  <RequireAny>")
         << QStringLiteral("    Require method GET HEAD OPTIONS")
         << QStringLiteral("    Require valid-user")
         << QStringLiteral("  </RequireAny>")
         << QStringLiteral("</Directory>")
         << QStringLiteral("<Directory %1/www/digest>").arg(p)
         << QStringLiteral("  AuthType Digest")
         << QStringLiteral("  AuthDigestProvider file")
         << QStringLiteral("  AuthUserFile %1/digest").arg(p)
         << QStringLiteral("</Directory>")
         << QStringLiteral("Redirect 301 /moved/ https://127.0.0.1:%1/dav/").arg(Port);
    writeFile(dir.filePath(QStringLiteral("httpd.conf")), conf.join(QLatin1Char('\n')).toLatin1() + '\n');
    const QStringList apache = {program(Apache), QStringLiteral("-f"), p + QStringLiteral("/httpd.conf"),
                                QStringLiteral("-DFOREGROUND")};
    Server.setProcessChannelMode(QProcess::MergedChannels);
    // At its end Apache stops every process of its process group: it runs in a session of its
    // own (the host runner gives each program one under Wine; setsid here, which then does not
    // fork, so the process stays the one started).
    QStringList command;
    if (isRoot() && !program(QStringLiteral("unshare")).isEmpty()) {
        // /full/ is a file system of one page, filled: the server's own write of a file there
        // fails for want of room. It lives in a mount namespace of the server's own.
        const QString script = QStringLiteral(
            "mount -t tmpfs -o size=4k,mode=777 dorvane-full \"$1/www/full\" "
            "&& head -c 4096 /dev/zero > \"$1/www/full/filler\" && touch \"$1/full-mounted\"; "
            "shift; exec \"$@\"");
        command << program(QStringLiteral("unshare")) << QStringLiteral("-m") << QStringLiteral("--propagation")
                << QStringLiteral("private") << QStringLiteral("sh") << QStringLiteral("-c") << script
                << QStringLiteral("sh") << p;
    }
#ifndef _WIN32
    command.prepend(program(QStringLiteral("setsid")));
#endif
    command += apache;
    const bool started = startListening(Server, command.first(), command.mid(1), Port);
    if (!started) {
        qWarning("Apache did not start: %s", readFile(dir.filePath(QStringLiteral("error.log"))).constData());
        Port = 0;
    }
}

WebDavFixture::~WebDavFixture()
{
    stop();
}

void WebDavFixture::stop()
{
    stopProcess(Server);
}

QString WebDavFixture::folder(const QString &relative) const
{
    return QDir(Dir.path()).filePath(QStringLiteral("www/") + relative);
}

void WebDavFixture::makeFolder(const QString &relative) const
{
    QDir().mkpath(folder(relative));
    runProgram(QStringLiteral("chmod"), {QStringLiteral("777"), hostPath(folder(relative))});
}

bool WebDavFixture::full() const
{
    return QFile::exists(QDir(Dir.path()).filePath(QStringLiteral("full-mounted")));
}

QStringList WebDavFixture::log() const
{
    QStringList lines;
    for (const QByteArray &line : readFile(QDir(Dir.path()).filePath(QStringLiteral("access.log"))).split('\n')) {
        if (!line.isEmpty())
            lines << QString::fromLatin1(line);
    }
    return lines;
}

VsftpdFixture::VsftpdFixture(const TestCertificates::Pair &certificate)
{
    // The folder named as secure_chroot_dir in the configuration, which has to exist and be empty.
    QDir(Dir.path()).mkpath(QStringLiteral("empty"));
    // Chosen once, before the configuration that names it is written, and kept by restart(), so a
    // client meets the new certificate at the same address.
    Port = closedPort();
    if (!start(certificate))
        Port = 0;
}

VsftpdFixture::~VsftpdFixture()
{
    stop();
}

bool VsftpdFixture::start(const TestCertificates::Pair &certificate)
{
    const QString config = Dir.filePath(QStringLiteral("vsftpd.conf"));
    const QStringList lines = {
        QStringLiteral("listen=YES"),
        QStringLiteral("listen_address=127.0.0.1"),
        QStringLiteral("listen_port=%1").arg(Port),
        QStringLiteral("background=NO"),
        QStringLiteral("anonymous_enable=NO"),
        QStringLiteral("local_enable=YES"),
        QStringLiteral("write_enable=YES"),
        QStringLiteral("local_umask=022"),
        QStringLiteral("ssl_enable=YES"),
        QStringLiteral("force_local_logins_ssl=YES"),
        QStringLiteral("force_local_data_ssl=YES"),
        QStringLiteral("ssl_ciphers=HIGH"),
        QStringLiteral("rsa_cert_file=%1").arg(hostPath(certificate.certificate)),
        QStringLiteral("rsa_private_key_file=%1").arg(hostPath(certificate.key)),
        QStringLiteral("pasv_enable=YES"),
        QStringLiteral("port_enable=YES"),
        QStringLiteral("connect_from_port_20=NO"),
        QStringLiteral("secure_chroot_dir=%1").arg(hostPath(Dir.filePath(QStringLiteral("empty")))),
        // vsftpd's own PAM service refuses an account whose shell is not a login shell
        // (pam_shells), as the test account's is not; a service name with no file of its own gets
        // PAM's fallback, /etc/pam.d/other, which on Debian is the system's password check alone.
        QStringLiteral("pam_service_name=dorvane-test-ftp"),
        QStringLiteral("seccomp_sandbox=NO"),
        QStringLiteral("isolate=NO"),
        QStringLiteral("isolate_network=NO"),
        QStringLiteral("log_ftp_protocol=YES"),
        QStringLiteral("xferlog_enable=YES"),
        QStringLiteral("xferlog_std_format=NO"),
        QStringLiteral("vsftpd_log_file=%1").arg(hostPath(Dir.filePath(QStringLiteral("vsftpd.log")))),
    };
    writeFile(config, lines.join(QLatin1Char('\n')).toLatin1() + '\n');
    Server.setProcessChannelMode(QProcess::MergedChannels);
    return startListening(Server, Vsftpd, {config}, Port);
}

void VsftpdFixture::stop()
{
    stopProcess(Server);
}

// vsftpd loads its certificate when it starts, so a new one needs the server stopped and its
// configuration written again.
bool VsftpdFixture::restart(const TestCertificates::Pair &certificate)
{
    stop();
    return start(certificate);
}

QStringList VsftpdFixture::commands() const
{
    static const QRegularExpression command(QStringLiteral("FTP command: Client \"[^\"]*\", \"(.*)\"$"));
    QStringList found;
    for (const QByteArray &line : readFile(Dir.filePath(QStringLiteral("vsftpd.log"))).split('\n')) {
        const auto match = command.match(QString::fromLatin1(line));
        if (match.hasMatch())
            found << match.captured(1);
    }
    return found;
}

SshdFixture::SshdFixture(const TestUser &user, const QString &keyType) : User(user.name()), KeyType(keyType)
{
    // sshd will not start without its privilege separation folder, which the service makes.
    makeSshdFolder();
    Port = closedPort();
    if (!makeKey() || !start())
        Port = 0;
}

SshdFixture::~SshdFixture()
{
    stop();
}

bool SshdFixture::makeKey()
{
    const QString key = Dir.filePath(QStringLiteral("host_key"));
    // ssh-keygen asks before it overwrites a key, and with its input closed it would get no
    // answer, so the old pair goes first.
    QFile::remove(key);
    QFile::remove(key + QStringLiteral(".pub"));
    return runProgram(QStringLiteral("ssh-keygen"), {QStringLiteral("-q"), QStringLiteral("-t"), KeyType,
                                                     QStringLiteral("-N"), QString(), QStringLiteral("-f"), key})
        == 0;
}

bool SshdFixture::start()
{
    const QString config = Dir.filePath(QStringLiteral("sshd_config"));
    const QStringList lines = {
        QStringLiteral("Port %1").arg(Port),
        QStringLiteral("ListenAddress 127.0.0.1"),
        QStringLiteral("HostKey %1").arg(hostPath(Dir.filePath(QStringLiteral("host_key")))),
        QStringLiteral("PidFile %1").arg(hostPath(Dir.filePath(QStringLiteral("sshd.pid")))),
        QStringLiteral("PasswordAuthentication yes"),
        QStringLiteral("KbdInteractiveAuthentication no"),
        QStringLiteral("PubkeyAuthentication no"),
        QStringLiteral("AuthorizedKeysFile none"),
        QStringLiteral("UsePAM no"),
        QStringLiteral("PermitRootLogin no"),
        QStringLiteral("AllowUsers %1").arg(User),
        QStringLiteral("StrictModes no"),
        QStringLiteral("Subsystem sftp internal-sftp"),
        QStringLiteral("ForceCommand internal-sftp"),
        QStringLiteral("LogLevel DEBUG1"),
    };
    writeFile(config, lines.join(QLatin1Char('\n')).toLatin1() + '\n');
    ++Starts;
    Server.setStandardOutputFile(Dir.filePath(QStringLiteral("sshd.log")), QIODevice::Append);
    Server.setStandardErrorFile(Dir.filePath(QStringLiteral("sshd.log")), QIODevice::Append);
    return startListening(Server, Sshd, {QStringLiteral("-D"), QStringLiteral("-e"), QStringLiteral("-f"), config},
                          Port);
}

void SshdFixture::stop()
{
    stopProcess(Server);
}

// sshd reads its host key at the start, so it is stopped before the key is replaced. The port
// stays the same: to a client this is a known server that suddenly shows another key.
bool SshdFixture::renewHostKey()
{
    stop();
    return makeKey() && start();
}

QString SshdFixture::fingerprint() const
{
    QByteArray output;
    if (runProgram(QStringLiteral("ssh-keygen"),
                   {QStringLiteral("-l"), QStringLiteral("-E"), QStringLiteral("sha256"), QStringLiteral("-f"),
                    Dir.filePath(QStringLiteral("host_key.pub"))},
                   {}, &output)
        != 0)
        return {};
    // ssh-keygen prints the key size, the fingerprint, a comment and the type, with spaces between
    // them. Field 1 is the fingerprint, as in SHA256:abc, with its prefix.
    const QStringList fields = QString::fromLatin1(output).split(QLatin1Char(' '));
    return fields.size() > 1 ? fields.at(1) : QString();
}

QString SshdFixture::log() const
{
    // sshd ends its lines with CR LF when it logs to standard error.
    return QString::fromLocal8Bit(readFile(Dir.filePath(QStringLiteral("sshd.log")))).remove(QLatin1Char('\r'));
}

bool SshdFixture::waitForClosedConnections(int count) const
{
    // Each SSH connection's monitor ends with this line, after everything else it logs.
    static const QRegularExpression closed(QStringLiteral("^debug1: do_cleanup$"),
                                           QRegularExpression::MultilineOption);
    // The log is read afresh at each poll, for up to 10 seconds. `count` is a total since the
    // fixture was made, not since the last call. The pattern's line end matches only because log()
    // has taken out the carriage returns.
    return QTest::qWaitFor([&]() { return log().count(closed) >= count; }, 10000);
}

// True as soon as a client has asked to authenticate, even before it sends a password: the first
// text is logged for each request, the second when a password was accepted or refused.
bool SshdFixture::authenticationAsked() const
{
    const QString text = log();
    return text.contains(QStringLiteral("userauth-request")) || text.contains(QStringLiteral(" password for "));
}

// Exactly one of Ssh and Ftps is set, and the other methods choose by that. The FTPS server is not
// given the user, because its configuration lets local accounts in generally.
SecureServer::SecureServer(UploadProtocol protocol, const TestUser &user, const QString &sshKeyType)
{
    if (protocol == UploadProtocol::Sftp) {
        Ssh = std::make_unique<SshdFixture>(user, sshKeyType);
    } else {
        Pair = Certificates.selfSigned(QStringLiteral("localhost"));
        Ftps = std::make_unique<VsftpdFixture>(Pair);
    }
}

bool SecureServer::ok() const
{
    return Ssh ? Ssh->ok() : Ftps->ok();
}

int SecureServer::port() const
{
    return Ssh ? Ssh->port() : Ftps->port();
}

// The two forms differ: SHA256: and base64 of the host key for SFTP, hex pairs with colons of the
// certificate for FTPS.
std::string SecureServer::fingerprint() const
{
    return (Ssh ? Ssh->fingerprint() : TestCertificates::fingerprint(Pair.certificate)).toStdString();
}

// Gives the server a new identity on its old port, so that a test can see how a client that
// remembers the former fingerprint reacts. Pair is replaced first, so fingerprint() speaks of the
// new certificate.
bool SecureServer::renew()
{
    if (Ssh)
        return Ssh->renewHostKey();
    Pair = Certificates.selfSigned(QStringLiteral("localhost"));
    return Ftps->restart(Pair);
}

// Tells whether a client went on to log in or stopped at the server's identity. For SFTP call
// settle() first, since the log may lag behind the client and a false answer would then come too
// early.
bool SecureServer::loginSent() const
{
    if (Ftps)
        return !Ftps->commands().filter(QRegularExpression(QStringLiteral("^(USER|PASS) "))).isEmpty();
    return Ssh->authenticationAsked();
}

// FTPS has nothing to wait for here. For SFTP one closed connection anywhere in the log is enough,
// including one from before renew().
bool SecureServer::settle() const
{
    return !Ssh || Ssh->waitForClosedConnections(1);
}

QString secureServersUnusable(const TestUser *user)
{
    // The machine is checked before the account, so a test run without root is told of the missing
    // root and not of the account that could not be made because of it. A null `user` is allowed.
    if (const QString missing = secureServersMissing(); !missing.isEmpty())
        return missing;
    if (!user)
        return QStringLiteral("no test account");
    if (!user->ok())
        return QStringLiteral("no test account (%1)").arg(user->why());
    return {};
}

} // namespace TestSupport
