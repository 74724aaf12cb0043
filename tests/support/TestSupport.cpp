#include "TestSupport.h"

#include "platform/HttpClient.h"
#include "platform/RouterClient.h"
#include "platform/RouterText.h"
#include "platform/SecretProtector.h"
#include "RouterLab.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QJsonDocument>
#include <QTcpServer>
#include <QTest>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <tlhelp32.h>
#include <dpapi.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <csignal>

#include <atomic>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

namespace TestSupport {

bool isLoopbackHost(const std::string &host)
{
    if (host == "localhost" || host == "[::1]" || host == "::1")
        return true;
    in_addr address{};
    return inet_pton(AF_INET, host.c_str(), &address) == 1 && (ntohl(address.s_addr) >> 24) == 127;
}

namespace {

// A count, not a flag, so that overlapping OutsideHostsRefused objects keep refusing until the
// last has gone.
std::atomic<int> quietRefusals{0};
std::mutex answeredHereMutex;
// A multiset, so that two NameAnsweredHere objects may hold the same name and the end of one
// leaves the other's entry in place.
std::multiset<std::string> answeredHere;

bool isAnsweredHere(const std::string &host)
{
    std::lock_guard<std::mutex> lock(answeredHereMutex);
    return answeredHere.count(host) > 0;
}

// Every test program refuses, loudly, to reach a host beyond this machine: a test that leaves a
// service at its built-in public address ends at once, naming the host, before anything is
// looked up or sent.
bool loopbackOnly(const std::string &host)
{
    if (host.empty() || isLoopbackHost(host) || isAnsweredHere(host))
        return true;
    // An address (never a name) inside a router lab's namespaces stays between them.
    if (inLabNamespace() && Ipv4::parse(host))
        return true;
    // False makes the fetch fail as refused. Without a quiet refusal in force control falls to
    // qFatal, which ends the program, so no return follows it.
    if (quietRefusals.load() > 0)
        return false;
    qFatal("a test tried to reach %s, outside this machine: give the test every service's address", host.c_str());
}

// Nothing reads the constant; its initialiser is there for its effect, so a test need not call
// anything to be covered.
[[maybe_unused]] const bool LoopbackOnly = []() {
    HttpClient::setHostCheck(loopbackOnly);
    return true;
}();

// Likewise for the router: NAT-PMP to the gateway, the SSDP search and HTTP to the router leave
// this machine unless the test runs them inside a router lab's namespaces. A window test leaves
// "Open the port on my router" off (Workspace::config()), a lab test runs in its lab.
[[maybe_unused]] const bool RouterInLabOnly = []() {
    // Unlike the host check this one has no quiet refusal: the callback returns true inside a lab
    // or ends the program.
    RouterClient::setTrafficCheck([](const RouterClient::Route &route) {
        if (inLabNamespace())
            return true;
        qFatal("a test was about to ask the router %s (on %s) outside its own network namespaces: turn \"Open the "
               "port on my router\" off (MestrelConfig::openRouterPort), or run the test in a RouterLab",
               Ipv4::dotted(route.gateway).c_str(), route.interfaceName.c_str());
    });
    return true;
}();

} // namespace

OutsideHostsRefused::OutsideHostsRefused() { ++quietRefusals; }
OutsideHostsRefused::~OutsideHostsRefused() { --quietRefusals; }

// The destructor installs loopbackOnly again, not whatever was set before, so two of these must
// not overlap: the first to end would bring the check back for both.
HostsUnchecked::HostsUnchecked() { HttpClient::setHostCheck({}); }
HostsUnchecked::~HostsUnchecked() { HttpClient::setHostCheck(loopbackOnly); }

NameAnsweredHere::NameAnsweredHere(std::string host) : Host(std::move(host))
{
    std::lock_guard<std::mutex> lock(answeredHereMutex);
    answeredHere.insert(Host);
}

NameAnsweredHere::~NameAnsweredHere()
{
    std::lock_guard<std::mutex> lock(answeredHereMutex);
    // Erasing through the iterator removes a single entry, where erasing by value would drop every
    // equal name. The entry is there because the constructor added it and the object cannot be
    // copied.
    answeredHere.erase(answeredHere.find(Host));
}

QString fixturesDir() { return QStringLiteral(DORVANE_TEST_FIXTURES); }

QString python()
{
    // The full path comes first because another python3 earlier in PATH, such as a virtual
    // environment's, may not see the system's packages.
    return QFile::exists(QStringLiteral("/usr/bin/python3")) ? QStringLiteral("/usr/bin/python3")
                                                             : QStringLiteral("python3");
}

int closedPort()
{
    // A port the system chose for a listener, closed again before anyone connected.
    QTcpServer server;
    if (!server.listen(QHostAddress::LocalHost, 0))
        throw std::runtime_error("cannot find a free loopback port");
    return server.serverPort();
}

SilentListener::SilentListener()
{
#ifdef _WIN32
    WSADATA data{};
    WSAStartup(MAKEWORD(2, 2), &data);
    const SOCKET fd = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    using Length = int;
    const bool open = fd != INVALID_SOCKET;
#else
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    using Length = socklen_t;
    const bool open = fd >= 0;
#endif
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    Length length = sizeof address;
    if (!open || ::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0
        || ::listen(fd, 64) != 0 || ::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length) != 0)
        qFatal("cannot listen on loopback");
    Socket = static_cast<intptr_t>(fd);
    Port = ntohs(address.sin_port);
}

SilentListener::~SilentListener()
{
#ifdef _WIN32
    ::closesocket(static_cast<SOCKET>(Socket));
    WSACleanup();
#else
    ::close(static_cast<int>(Socket));
#endif
}

QString filePermissionsIgnored()
{
#ifdef _WIN32
    return QStringLiteral("Windows gives a file's owner no permissions to take away (Qt sets only the "
                          "read-only attribute); the other rows cover Windows");
#else
    return ::geteuid() == 0 ? QStringLiteral("file modes do not stop root; the other rows cover root") : QString();
#endif
}

bool underWine()
{
#ifdef _WIN32
    return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
#else
    return false;
#endif
}

QString activeNoConnectBackUntestable()
{
    return underWine() ? QStringLiteral("under Wine libcurl sends on its listening socket when an active-mode "
                                        "server never connects back, and Wine's send there never returns")
                       : QString();
}

QString shownPath(const QString &path)
{
    return QDir::toNativeSeparators(path);
}

std::string protectedPrefix()
{
#ifdef _WIN32
    return "{dpapi}";
#else
    return "{sodium}";
#endif
}

std::string foreignProtected(const std::string &clear, const QString &scratch)
{
#ifdef _WIN32
    Q_UNUSED(scratch);
    static char entropy[] = "a key the program does not have";
    DATA_BLOB in{static_cast<DWORD>(clear.size()), reinterpret_cast<BYTE *>(const_cast<char *>(clear.data()))};
    DATA_BLOB extra{static_cast<DWORD>(sizeof entropy), reinterpret_cast<BYTE *>(entropy)};
    DATA_BLOB out{};
    if (!CryptProtectData(&in, L"other", &extra, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out))
        throw std::runtime_error("the data protection refused a test value");
    const QByteArray blob(reinterpret_cast<const char *>(out.pbData), static_cast<qsizetype>(out.cbData));
    LocalFree(out.pbData);
    return "{dpapi}" + blob.toBase64().toStdString();
#else
    return SecretProtector::forCurrentUser(QDir(scratch).filePath(QStringLiteral("foreign-keys")))->protect(clear);
#endif
}

QString unwritableFile(const QString &path)
{
#ifdef _WIN32
    QDir().mkpath(path);
    return QStringLiteral("File access denied");
#else
    QFile::link(QDir(QFileInfo(path).absolutePath()).filePath(QStringLiteral("no-such-folder/") + QFileInfo(path).fileName()), path);
    return QStringLiteral("File not found");
#endif
}

bool symlink(const QString &target, const QString &link)
{
#ifdef _WIN32
    HostProcess ln;
    ln.start(hostProgram(QStringLiteral("ln")), {QStringLiteral("-s"), target, link});
    return ln.waitForFinished(10000) && ln.exitCode() == 0;
#else
    return QFile::link(target, link);
#endif
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

#ifdef _WIN32
QMap<QByteArray, int> threadNames()
{
    // Each thread's description (SetThreadDescription), from a snapshot of this process's threads.
    using Describe = HRESULT(WINAPI *)(HANDLE, PWSTR *);
    static const auto describe = reinterpret_cast<Describe>(
        reinterpret_cast<void *>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "GetThreadDescription")));
    QMap<QByteArray, int> names;
    const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE)
        return names;
    THREADENTRY32 entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
        if (entry.th32OwnerProcessID != GetCurrentProcessId())
            continue;
        QByteArray name;
        if (const HANDLE thread = OpenThread(THREAD_QUERY_LIMITED_INFORMATION, FALSE, entry.th32ThreadID)) {
            PWSTR text = nullptr;
            if (describe && SUCCEEDED(describe(thread, &text)) && text) {
                name = QString::fromWCharArray(text).toUtf8();
                LocalFree(text);
            }
            CloseHandle(thread);
        }
        ++names[name];
    }
    CloseHandle(snapshot);
    return names;
}
#else
QMap<QByteArray, int> threadNames()
{
    QMap<QByteArray, int> names;
    const QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString &task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot))
        ++names[readFile(tasks.filePath(task + QStringLiteral("/comm"))).trimmed()];
    return names;
}
#endif

void writeFile(const QString &path, const QByteArray &bytes)
{
    // Missing parent folders are made first, so fixtures can write nested paths.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw std::runtime_error("cannot write " + path.toStdString());
    file.write(bytes);
}

ServerProcess::ServerProcess(const QString &script, const QStringList &arguments)
{
    // Standard output carries the port alone; errors stay apart so that they can be quoted when no
    // port comes.
    Process.setProcessChannelMode(QProcess::SeparateChannels);
    Process.start(python(), QStringList{QDir(fixturesDir()).filePath(script)} + arguments);
    if (!Process.waitForStarted(10000))
        throw std::runtime_error("cannot start " + script.toStdString());
    QByteArray line;
    // The line may arrive in pieces, so they are gathered until a newline, for at most 200 waits
    // of 100 ms, about 20 s.
    for (int i = 0; i < 200 && !line.contains('\n'); ++i) {
        Process.waitForReadyRead(100);
        line += Process.readAllStandardOutput();
    }
    // toInt gives 0 for empty text and for anything but a plain number, so both count as no port.
    Port = line.trimmed().toInt();
    if (Port <= 0)
        throw std::runtime_error("fixture " + script.toStdString() + " gave no port: "
                                 + Process.readAllStandardError().toStdString());
}

ServerProcess::~ServerProcess()
{
    Process.kill();
    Process.waitForFinished(5000);
}

HttpFixture::HttpFixture(Connections connections, const QString &certificate, const QString &key)
    : Tls(!certificate.isEmpty())
{
    QStringList arguments{Dir.path()};
    if (Tls)
        arguments << QStringLiteral("0") << certificate << key;
    if (connections == Connections::KeepAlive)
        arguments << QStringLiteral("--keep-alive");
    Server = std::make_unique<ServerProcess>(QStringLiteral("http_fixture.py"), arguments);
}

QString HttpFixture::hostPort() const { return QStringLiteral("127.0.0.1:%1").arg(port()); }

QString HttpFixture::url(const QString &path) const
{
    // The path goes in last, so a sequence such as %20 in it is not taken for a place marker by a
    // later arg().
    return QStringLiteral("%1://127.0.0.1:%2%3").arg(Tls ? QStringLiteral("https") : QStringLiteral("http")).arg(port()).arg(path);
}

void HttpFixture::putFile(const QString &path, const QByteArray &bytes)
{
    // The path must be relative: QDir::filePath returns an absolute one unchanged, outside the
    // served folder.
    writeFile(QDir(Dir.path()).filePath(path), bytes);
}

void HttpFixture::route(const QString &path, int status, const QString &reason,
                        const QByteArray &body, const QJsonObject &extra)
{
    // Starting from extra means that the three arguments win over keys of the same name in it.
    QJsonObject reply = extra;
    reply[QStringLiteral("status")] = status;
    reply[QStringLiteral("reason")] = reason;
    // Latin-1 maps each byte to one character (0xE9 to U+00E9), so a body of any bytes survives
    // the trip through JSON.
    reply[QStringLiteral("body")] = QString::fromLatin1(body);
    Routes[path] = reply;
    // The whole table is written again each time: earlier paths stay, and a repeated path gets its
    // new reply.
    writeFile(QDir(Dir.path()).filePath(QStringLiteral("_routes.json")), QJsonDocument(Routes).toJson());
}

QStringList HttpFixture::requests() const
{
    const QString log = QString::fromUtf8(readFile(QDir(Dir.path()).filePath(QStringLiteral("_requests.log"))));
    return log.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

QList<ServedRequest> HttpFixture::served() const
{
    QList<ServedRequest> served;
    const QByteArray log = readFile(QDir(Dir.path()).filePath(QStringLiteral("_connections.log")));
    for (const QByteArray &line : log.split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        if (fields.size() < 4)
            continue;
        served.append({fields[0].toInt(), fields[1] == "r", QString::fromLatin1(fields[2]), QString::fromLatin1(fields[3])});
    }
    return served;
}

FtpFixture::FtpFixture(const QString &user, const QString &password, const QString &mode)
{
    QDir(Dir.path()).mkpath(QStringLiteral("home"));
    QStringList arguments{home(), user, password};
    if (!mode.isEmpty())
        arguments << mode;
    Server = std::make_unique<ServerProcess>(QStringLiteral("ftp_fixture.py"), arguments);
}

QString FtpFixture::home() const { return QDir(Dir.path()).filePath(QStringLiteral("home")); }

QStringList FtpFixture::commands() const
{
    // The log lies beside the home folder, not in it, so it does not appear among the user's
    // files.
    const QString log = QString::fromUtf8(readFile(QDir(Dir.path()).filePath(QStringLiteral("ftp-commands.log"))));
    return log.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

void FtpFixture::stopAnswering()
{
    writeFile(QDir(Dir.path()).filePath(QStringLiteral("hang")), {});
}

void FtpFixture::answerAgain()
{
    QFile::remove(QDir(Dir.path()).filePath(QStringLiteral("hang")));
}

Workspace::Workspace() : Closed(closedPort())
{
    QDir(Dir.path()).mkpath(QStringLiteral("work"));
}

QString Workspace::path(const QString &name) const { return QDir(Dir.path()).filePath(name); }

MestrelConfig Workspace::config(const QStringList &arguments) const
{
    MestrelConfig config;
    config.workDir = workDir();
    config.settingsPath = path(QStringLiteral("settings.ini"));
    config.keyDir = path(QStringLiteral("keys"));
    const QString nowhere = QStringLiteral("127.0.0.1:%1").arg(Closed);
    config.wanService1 = nowhere;
    config.wanService2 = nowhere;
    config.versionHost = nowhere;
    config.wanFallbacks = QStringLiteral("http://%1/").arg(nowhere);
    config.useSecretService = false;
    // No test asks the machine's router: a test of the router sets this back.
    config.openRouterPort = false;
    config.arguments = arguments;
    return config;
}

bool askAndWait(const std::function<bool()> &ask)
{
    std::atomic<int> answered{-1};
    std::thread asking([&]() { answered = ask() ? 1 : 0; });
    const bool done = QTest::qWaitFor([&]() { return answered >= 0; }, 20000);
    asking.join();
    return done && answered == 1;
}

} // namespace TestSupport
