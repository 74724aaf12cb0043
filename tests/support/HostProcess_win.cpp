#include "HostProcess.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QtEndian>

#include <windows.h>

#include <utility>

namespace TestSupport {

namespace {

// "host:port" of the runner, from the test's launcher.
bool runnerAddress(QString *host, quint16 *port)
{
    const QString address = qEnvironmentVariable("DORVANE_HOST_RUNNER");
    const int colon = address.lastIndexOf(QLatin1Char(':'));
    if (colon <= 0)
        return false;
    *host = address.left(colon);
    *port = static_cast<quint16>(address.mid(colon + 1).toUInt());
    return *port != 0;
}

bool isWindowsPath(const QString &text)
{
    static const QRegularExpression drive(QStringLiteral("^[A-Za-z]:[/\\\\]"));
    return drive.match(text).hasMatch();
}

} // namespace

QString hostPath(const QString &path)
{
    if (!isWindowsPath(path))
        return path;
    // Wine's own export: the Unix name of a Windows path (absent on Windows itself).
    using UnixName = char *(CDECL *)(const WCHAR *);
    static const auto unixName = reinterpret_cast<UnixName>(
        reinterpret_cast<void *>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
    if (!unixName)
        return path;
    const std::wstring native = QDir::toNativeSeparators(path).toStdWString();
    char *name = unixName(native.c_str());
    if (!name)
        return path;
    const QString result = QString::fromLocal8Bit(name);
    HeapFree(GetProcessHeap(), 0, name);
    return result;
}

QString hostFile(const QString &linuxPath)
{
    using DosName = WCHAR *(CDECL *)(const char *);
    static const auto dosName = reinterpret_cast<DosName>(
        reinterpret_cast<void *>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_dos_file_name")));
    if (!dosName)
        return linuxPath;
    WCHAR *name = dosName(QFile::encodeName(linuxPath).constData());
    if (!name)
        return linuxPath;
    const QString result = QDir::fromNativeSeparators(QString::fromWCharArray(name));
    HeapFree(GetProcessHeap(), 0, name);
    return result;
}

QString hostProgramsMissing()
{
    QString host;
    quint16 port = 0;
    if (!runnerAddress(&host, &port))
        return QStringLiteral("the Linux programs it runs need the host runner (DORVANE_HOST_RUNNER, set by the "
                              "launcher of the tests under Wine)");
    return {};
}

QString hostProgram(const QString &name)
{
    QString host;
    quint16 port = 0;
    if (!runnerAddress(&host, &port))
        return {};
    QTcpSocket socket;
    socket.connectToHost(host, port);
    if (!socket.waitForConnected(10000))
        return {};
    socket.write(QJsonDocument(QJsonObject{{QStringLiteral("which"), name}}).toJson(QJsonDocument::Compact) + '\n');
    QByteArray line;
    const QDeadlineTimer deadline(10000);
    while (!line.contains('\n') && !deadline.hasExpired()) {
        if (!socket.bytesAvailable() && !socket.waitForReadyRead(static_cast<int>(deadline.remainingTime())))
            break;
        line += socket.readAll();
    }
    return QJsonDocument::fromJson(line).object().value(QStringLiteral("path")).toString();
}

HostProcess::~HostProcess()
{
    if (state() != QProcess::NotRunning) {
        kill();
        waitForFinished(5000);
    }
    Socket.abort();
}

void HostProcess::setStandardOutputFile(const QString &file, QIODevice::OpenMode mode)
{
    OutFile = file;
    OutAppend = mode & QIODevice::Append;
}

void HostProcess::setStandardErrorFile(const QString &file, QIODevice::OpenMode mode)
{
    ErrFile = file;
    ErrAppend = mode & QIODevice::Append;
}

void HostProcess::start(const QString &program, const QStringList &arguments)
{
    Socket.abort();
    Pending.clear();
    Out.clear();
    Err.clear();
    Answered = false;
    Exited = false;
    ExitReported = false;
    Status = QProcess::NormalExit;
    Code = 0;
    Pid = 0;
    State = QProcess::NotRunning;
    QString host;
    quint16 port = 0;
    if (!runnerAddress(&host, &port))
        return;
    Socket.connectToHost(host, port);
    if (!Socket.waitForConnected(10000))
        return;
    // An output file that is not appended to starts empty, as QProcess's does.
    for (const auto &[file, append] : {std::pair{OutFile, OutAppend}, std::pair{ErrFile, ErrAppend}}) {
        if (!file.isEmpty() && !append)
            QFile(file).open(QIODevice::WriteOnly | QIODevice::Truncate);
    }
    QJsonArray translated;
    for (const QString &argument : arguments)
        translated.append(hostPath(argument));
    const QJsonObject request{
        {QStringLiteral("program"), hostPath(program)},
        {QStringLiteral("arguments"), translated},
        {QStringLiteral("directory"), Directory.isEmpty() ? QString() : hostPath(Directory)},
        {QStringLiteral("merged"), Merged},
        {QStringLiteral("stdout_file"), OutFile.isEmpty() ? QString() : hostPath(OutFile)},
        {QStringLiteral("stderr_file"), ErrFile.isEmpty() ? QString() : hostPath(ErrFile)},
    };
    Socket.write(QJsonDocument(request).toJson(QJsonDocument::Compact) + '\n');
    Socket.waitForBytesWritten(10000);
    State = QProcess::Starting;
}

void HostProcess::send(char kind, const QByteArray &data)
{
    if (Socket.state() != QAbstractSocket::ConnectedState)
        return;
    QByteArray frame(5, '\0');
    frame[0] = kind;
    qToBigEndian<quint32>(static_cast<quint32>(data.size()), frame.data() + 1);
    Socket.write(frame + data);
    Socket.waitForBytesWritten(10000);
}

bool HostProcess::take() const
{
    const QByteArray read = Socket.readAll();
    Pending += read;
    while (Pending.size() >= 5) {
        const quint32 length = qFromBigEndian<quint32>(Pending.constData() + 1);
        if (Pending.size() < 5 + qsizetype(length))
            break;
        const char kind = Pending.at(0);
        const QByteArray data = Pending.mid(5, length);
        Pending.remove(0, 5 + length);
        switch (kind) {
        case 's':
            Answered = true;
            State = QProcess::Running;
            Pid = data.toLongLong();
            break;
        case 'f':
            Answered = true;
            State = QProcess::NotRunning;
            Err += data;
            break;
        case 'o':
            Out += data;
            break;
        case 'e':
            (Merged ? Out : Err) += data;
            break;
        case 'x':
            State = QProcess::NotRunning;
            Exited = true;
            Status = data.startsWith("normal") ? QProcess::NormalExit : QProcess::CrashExit;
            Code = data.mid(data.indexOf(' ') + 1).toInt();
            break;
        }
    }
    return !read.isEmpty();
}

bool HostProcess::receive(int ms) const
{
    // What a write's wait read in already (the socket's own buffer) comes first: it may hold
    // the program's end, after which the runner sends nothing more to wait for.
    if (take())
        return true;
    if (Socket.state() != QAbstractSocket::ConnectedState)
        return false;
    if (!Socket.waitForReadyRead(ms)) {
        // The runner went away: so did the program.
        if (Socket.state() != QAbstractSocket::ConnectedState && State != QProcess::NotRunning) {
            State = QProcess::NotRunning;
            Status = QProcess::CrashExit;
        }
        return false;
    }
    take();
    return true;
}

bool HostProcess::waitForStarted(int ms)
{
    const QDeadlineTimer deadline(ms);
    while (!Answered && State != QProcess::NotRunning && !deadline.hasExpired())
        receive(static_cast<int>(qMax<qint64>(1, deadline.remainingTime())));
    return Answered && Pid > 0;
}

bool HostProcess::waitForReadyRead(int ms)
{
    const QDeadlineTimer deadline(ms);
    const qsizetype had = Out.size() + Err.size();
    while (Out.size() + Err.size() == had && State != QProcess::NotRunning && !deadline.hasExpired())
        receive(static_cast<int>(qMax<qint64>(1, deadline.remainingTime())));
    return Out.size() + Err.size() > had;
}

bool HostProcess::waitForFinished(int ms)
{
    // The end may have come with the start or the output, in the same read: it is reported here
    // once all the same, as QProcess reports an end it has not yet told.
    const QDeadlineTimer deadline(ms);
    while (State != QProcess::NotRunning && !deadline.hasExpired())
        receive(static_cast<int>(qMax<qint64>(1, deadline.remainingTime())));
    if (!Exited || ExitReported)
        return false;
    ExitReported = true;
    return true;
}

qint64 HostProcess::write(const QByteArray &data)
{
    send('i', data);
    return data.size();
}

void HostProcess::closeWriteChannel() { send('c'); }
void HostProcess::terminate() { send('t'); }
void HostProcess::kill() { send('k'); }

QByteArray HostProcess::readAllStandardOutput()
{
    take();
    return std::exchange(Out, {});
}

QByteArray HostProcess::readAllStandardError()
{
    take();
    return std::exchange(Err, {});
}

QProcess::ProcessState HostProcess::state() const
{
    if (State != QProcess::NotRunning)
        receive(0);
    return State;
}

} // namespace TestSupport
