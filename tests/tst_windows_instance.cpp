// Windows only: one running copy per settings file and per data folder. The running copy listens
// on a named pipe whose name carries the user's account and which only that user may open; a
// second start asks it to come to the front through it; a pipe of that name that is not the
// user's own is never talked to; a lock left with this process's id by a copy that ended is
// taken over.

#include "TestSupport.h"

#include "platform/SingleInstance.h"
#include "platform/SocketPlace.h"

#include <QLocalServer>
#include <QLockFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <windows.h>
#include <sddl.h>

using namespace TestSupport;

class TestWindowsInstance : public QObject
{
    Q_OBJECT

private slots:
    void secondAsksTheFirst()
    {
        QTemporaryDir dir;
        const QString settings = dir.filePath(QStringLiteral("settings.ini"));
        SingleInstance first(settings);
        QVERIFY(first.primary());
        QCOMPARE(first.problem(), QString());
        QSignalSpy asked(&first, &SingleInstance::activationRequested);
        SingleInstance second(settings);
        QVERIFY(!second.primary());
        QVERIFY(askAndWait([&]() { return second.activateRunning(10000); }));
        QCOMPARE(asked.size(), 1);
        QSignalSpy linked(&first, &SingleInstance::linkReceived);
        QVERIFY(askAndWait([&]() { return second.handOver(QStringLiteral("dorvane:add?url=http://a.example/z.txt"), 10000); }));
        QVERIFY(QTest::qWaitFor([&]() { return linked.size() == 1; }, 5000));
        QCOMPARE(linked.first().first().toString(), QStringLiteral("dorvane:add?url=http://a.example/z.txt"));
    }

    // The pipe's name carries this user's account; the message lock lives in his own temporary
    // folder.
    void namesAreTheUsers()
    {
        HANDLE token = nullptr;
        QVERIFY(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
        char buffer[512];
        DWORD size = sizeof buffer;
        QVERIFY(GetTokenInformation(token, TokenUser, buffer, size, &size));
        CloseHandle(token);
        wchar_t *sid = nullptr;
        QVERIFY(ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER *>(buffer)->User.Sid, &sid));
        const QString account = QString::fromWCharArray(sid);
        LocalFree(sid);
        const SocketPlace::Place pipe = SocketPlace::of(QStringLiteral("dorvane-abc"));
        QCOMPARE(pipe.fullName, QStringLiteral("dorvane-%1-dorvane-abc").arg(account));
        QVERIFY(!pipe.fullName.contains(QLatin1Char('\\')));
        const SocketPlace::Place lock = SocketPlace::of(QStringLiteral("dorvane-abc-message.lock"));
        QCOMPARE(QFileInfo(lock.fullName).absolutePath(), QFileInfo(QDir::tempPath()).absoluteFilePath());
    }

    // A pipe of the running copy's name that this user may not open (someone else's, made first)
    // is never listened at in its stead nor talked to: the start says why.
    void strangerAtTheName()
    {
        QTemporaryDir dir;
        const QString settings = dir.filePath(QStringLiteral("settings.ini"));
        const QString name = SingleInstance::serverName(settings);
        QCOMPARE(SocketPlace::stranger(name), std::nullopt);
        {
            // This user's own server is his own.
            QLocalServer own;
            own.setSocketOptions(QLocalServer::UserAccessOption);
            QVERIFY(own.listen(name));
            QCOMPARE(SocketPlace::stranger(name), std::nullopt);
        }
        if (underWine())
            QSKIP("Wine runs every process as the one user and does not enforce a pipe's access list, so "
                  "another user's pipe cannot be stood in for there");
        PSECURITY_DESCRIPTOR nobody = nullptr;
        QVERIFY(ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:(D;;GA;;;WD)", SDDL_REVISION_1, &nobody, nullptr));
        SECURITY_ATTRIBUTES closed{sizeof closed, nobody, FALSE};
        const std::wstring pipe = (QStringLiteral("\\\\.\\pipe\\") + name).toStdWString();
        HANDLE squatter = CreateNamedPipeW(pipe.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE, PIPE_UNLIMITED_INSTANCES,
                                           512, 512, 0, &closed);
        LocalFree(nobody);
        QVERIFY(squatter != INVALID_HANDLE_VALUE);
        QVERIFY(SocketPlace::stranger(name).value_or(QString()).endsWith(QLatin1String("belongs to another user")));
        {
            SingleInstance first(settings);
            QVERIFY(first.primary());
            QVERIFY2(first.problem().contains(QLatin1String("belongs to another user")), qPrintable(first.problem()));
            SingleInstance second(settings);
            QVERIFY(!second.primary());
            QVERIFY(!second.activateRunning(2000));
            QVERIFY2(second.problem().contains(QLatin1String("belongs to another user")), qPrintable(second.problem()));
        }
        CloseHandle(squatter);
        QCOMPARE(SocketPlace::stranger(name), std::nullopt);
    }

    // A lock file naming this process that it does not hold (a copy that ended had the same id)
    // is taken over.
    void lockNamingThisProcessIsTakenOver()
    {
        QTemporaryDir dir;
        const QString settings = dir.filePath(QStringLiteral("settings.ini"));
        const QString lockFile = SingleInstance::lockPath(settings);
        QByteArray left;
        {
            QLockFile lock(lockFile);
            QVERIFY(lock.tryLock(0));
            left = readFile(lockFile);
        }
        writeFile(lockFile, left);
        SingleInstance first(settings);
        QVERIFY(first.primary());
        SingleInstance second(settings);
        QVERIFY(!second.primary());
    }
};

QTEST_GUILESS_MAIN(TestWindowsInstance)
#include "tst_windows_instance.moc"
