#pragma once
// The Linux programs a test runs beside it (the Python fixtures, vsftpd, sshd, openssl, useradd,
// ...). On Linux a HostProcess is a QProcess. A Windows test runs under Wine, which starts a Unix
// program but gives the Windows side no handle, pipe or exit code of it; there a HostProcess has
// the same calls as QProcess and runs the program through the host runner
// (tests/support/host_runner.py), which the test's launcher starts on the Linux side and names in
// DORVANE_HOST_RUNNER. An argument that is a Windows path ("C:/...", "Z:\...") reaches the
// program as the Linux path of the same file.

#include <QByteArray>
#include <QIODevice>
#include <QProcess>
#include <QString>
#include <QStringList>

#ifdef _WIN32
#include <QTcpSocket>
#endif

namespace TestSupport {

// The path by which a Linux program knows the file at `path` (the same path on Linux).
QString hostPath(const QString &path);
// The path by which this program reaches the Linux file at `linuxPath` (the same path on Linux).
QString hostFile(const QString &linuxPath);
// A Linux program's full path, or empty when it is not installed there.
QString hostProgram(const QString &name);
// Why Linux programs cannot be run for this test (under Wine without the host runner), or empty.
QString hostProgramsMissing();

#ifdef _WIN32
class HostProcess
{
public:
    HostProcess() = default;
    ~HostProcess();
    HostProcess(const HostProcess &) = delete;
    HostProcess &operator=(const HostProcess &) = delete;

    void setProcessChannelMode(QProcess::ProcessChannelMode mode) { Merged = mode == QProcess::MergedChannels; }
    void setWorkingDirectory(const QString &directory) { Directory = directory; }
    void setStandardOutputFile(const QString &file, QIODevice::OpenMode mode = QIODevice::Truncate);
    void setStandardErrorFile(const QString &file, QIODevice::OpenMode mode = QIODevice::Truncate);

    void start(const QString &program, const QStringList &arguments);
    bool waitForStarted(int ms = 30000);
    bool waitForReadyRead(int ms = 30000);
    bool waitForFinished(int ms = 30000);
    qint64 write(const QByteArray &data);
    void closeWriteChannel();
    void terminate();
    void kill();

    QByteArray readAll() { return readAllStandardOutput(); }
    QByteArray readAllStandardOutput();
    QByteArray readAllStandardError();
    QProcess::ProcessState state() const;
    QProcess::ExitStatus exitStatus() const { return Status; }
    int exitCode() const { return Code; }
    // The program's process id on Linux.
    qint64 processId() const { return Pid; }

private:
    void send(char kind, const QByteArray &data = {});
    // Takes what the runner has sent: what was read in already, or else what comes within
    // `ms`; false when nothing came.
    bool receive(int ms) const;
    // Takes what was read in already; false when there was nothing.
    bool take() const;

    bool Merged = false;
    QString Directory;
    QString OutFile, ErrFile;
    bool OutAppend = false, ErrAppend = false;
    mutable QTcpSocket Socket;
    mutable QByteArray Pending, Out, Err;
    mutable QProcess::ProcessState State = QProcess::NotRunning;
    mutable bool Answered = false;
    // The runner has told the program's end; waitForFinished() has reported it.
    mutable bool Exited = false;
    bool ExitReported = false;
    mutable QProcess::ExitStatus Status = QProcess::NormalExit;
    mutable int Code = 0;
    mutable qint64 Pid = 0;
};
#else
using HostProcess = QProcess;
#endif

} // namespace TestSupport
