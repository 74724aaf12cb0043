// Where settings.ini lives, and reading and writing it whole; the protector of the password.

#include "TestSupport.h"

#include "app/SettingsFile.h"
#include "platform/SecretProtector.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#ifndef Q_OS_WIN
#include <sys/stat.h>
#include <unistd.h>
#endif

using namespace TestSupport;

namespace {
// Mask of the permission bits that belong to the group and to others. `permissions() &
// OthersAndGroup` is empty exactly when neither has any access; the owner's bits do not affect it.
const QFileDevice::Permissions OthersAndGroup = QFileDevice::ReadGroup | QFileDevice::WriteGroup
    | QFileDevice::ExeGroup | QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther;
}

class TestSettingsFile : public QObject
{
    Q_OBJECT

private slots:
    void besideTheProgram()
    {
        QTemporaryDir elsewhere;
        const QString before = QDir::currentPath();
        // The working directory is moved away from the program's folder, so a path built from the
        // working directory would not match the expected one.
        QVERIFY(QDir::setCurrent(elsewhere.path()));
        const QString path = SettingsFile::besideProgram();
        // Put back before the comparison: a failing QCOMPARE leaves the slot at once, and later
        // tests would then run in a temporary folder that has been removed.
        QVERIFY(QDir::setCurrent(before));
        QCOMPARE(path, QDir(QCoreApplication::applicationDirPath()).filePath("settings.ini"));
    }

    // A directory "cannot be written" also for root when a regular file stands where a folder
    // of the path should be.
    void writableDirectories()
    {
        QTemporaryDir dir;
        writeFile(dir.filePath("plain"), "x");
        QVERIFY(SettingsFile::directoryWritable(dir.filePath("settings.ini")));
        // Neither `new` nor `deeper` exists, so folders still to be made do not count against a
        // path.
        QVERIFY(SettingsFile::directoryWritable(dir.filePath("new/deeper/settings.ini")));
        QVERIFY(!SettingsFile::directoryWritable(dir.filePath("plain/settings.ini")));
        // The obstacle is two levels up: `below` is missing, but it could never be made under a
        // regular file. Treating a missing parent as writable without looking further up would
        // give the wrong answer here.
        QVERIFY(!SettingsFile::directoryWritable(dir.filePath("plain/below/settings.ini")));
    }

    // Which program is an installed one, keeping its files in the user's folders: one in a system
    // folder or in another user's, or one the user cannot write; root's too, in a system folder.
    void installedPrograms_data()
    {
        QTest::addColumn<QString>("folder"); // "temp/..." lies in a folder of the test's own
        QTest::addColumn<QString>("setup");
        QTest::addColumn<bool>("needsRoot");
        QTest::addColumn<bool>("installed");
#ifndef Q_OS_WIN
        const bool root = ::geteuid() == 0;
#else
        const bool root = false;
#endif
        QTest::newRow("a folder of one's own") << "temp/mine" << "" << false << false;
        QTest::newRow("a folder of one's own, through a link") << "temp/link" << "link to mine" << false << false;
        QTest::newRow("the system's programs") << "/usr/bin" << "" << false << true;
        QTest::newRow("the system's, below /usr") << "/usr/lib" << "" << false << true;
        QTest::newRow("a link into the system's programs") << "temp/link" << "link to /usr/bin" << false << true;
        QTest::newRow("through /usr to a folder of one's own") << "/usr/..TEMP/mine" << "" << false << false;
        // Root can write it all the same: it is his.
        QTest::newRow("a folder of one's own without write permission")
            << "temp/mine" << "no write permission" << false << !root;
        QTest::newRow("another user's folder, open to all") << "temp/mine" << "another user's" << true << true;
        QTest::newRow("a folder that is not there") << "temp/missing" << "" << false << false;
    }

    void installedPrograms()
    {
#ifdef Q_OS_WIN
        QSKIP("the folders, owners and modes of this table are Linux's");
#else
        QFETCH(QString, folder);
        QFETCH(QString, setup);
        QFETCH(bool, needsRoot);
        QFETCH(bool, installed);
        if (needsRoot && ::geteuid() != 0)
            QSKIP("giving a folder to another user needs root");
        QTemporaryDir temp;
        QVERIFY(QDir(temp.path()).mkdir("mine"));
        const QString mine = temp.filePath("mine");
        folder.replace("TEMP", temp.path()).replace("temp/", temp.path() + "/");
        if (setup == "link to mine")
            QVERIFY(QFile::link(mine, temp.filePath("link")));
        else if (setup == "link to /usr/bin")
            QVERIFY(QFile::link("/usr/bin", temp.filePath("link")));
        else if (setup == "no write permission")
            QVERIFY(QFile::setPermissions(mine, QFileDevice::ReadOwner | QFileDevice::ExeOwner));
        else if (setup == "another user's")
            QVERIFY(::chown(QFile::encodeName(mine).constData(), 65534, 65534) == 0 && ::chmod(QFile::encodeName(mine).constData(), 0777) == 0);
        const bool answer = SettingsFile::installed(folder);
        QFile::setPermissions(mine, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        QCOMPARE(answer, installed);
#endif
    }

    // Where settings.ini is read and written: beside a program of one's own; in the user's folder
    // for an installed one, whose folder gets nothing, and whose file beside it is not read.
    void location()
    {
        QTemporaryDir dir;
#ifdef Q_OS_WIN
        // The user's file is in his local application data, which Qt's test mode moves aside; an
        // installed program is one under the Program Files folder.
        QStandardPaths::setTestModeEnabled(true);
        const auto back = qScopeGuard([]() { QStandardPaths::setTestModeEnabled(false); });
        const QString own = SettingsFile::userFallback();
        QVERIFY2(own.endsWith(QLatin1String("/qttest/dorvane/settings.ini")), qPrintable(own));
        const QString installedFolder = QDir::fromNativeSeparators(qEnvironmentVariable("ProgramFiles"));
        QVERIFY(QFileInfo(installedFolder).isDir());
#else
        const QByteArray saved = qgetenv("XDG_CONFIG_HOME");
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(dir.filePath("config")));
        const auto back = qScopeGuard([&]() { qputenv("XDG_CONFIG_HOME", saved); });
        const QString own = dir.filePath("config/dorvane/settings.ini");
        QCOMPARE(SettingsFile::userFallback(), own);
        const QString installedFolder = QStringLiteral("/usr/bin");
#endif

        QVERIFY(QDir(dir.path()).mkdir("program"));
        const QString beside = dir.filePath("program/settings.ini");
        auto chosen = SettingsFile::locate(dir.filePath("program"));
        QCOMPARE(chosen.readPath, beside);
        QCOMPARE(chosen.writePath, beside);
        // The user's file is there or not, a file beside the program is there or not: the same.
        writeFile(own, "[Form1]\r\n\r\n");
        QCOMPARE(SettingsFile::locate(dir.filePath("program")).readPath, beside);

        chosen = SettingsFile::locate(installedFolder);
        QCOMPARE(chosen.readPath, own);
        QCOMPARE(chosen.writePath, own);
        QVERIFY(QFile::remove(own));
        QCOMPARE(SettingsFile::locate(installedFolder).readPath, own);

#ifndef Q_OS_WIN
        if (::geteuid() != 0) {
            // A folder that cannot be written, with a settings.ini in it: the user's file all the
            // same.
            writeFile(beside, "[Form1]\r\n\r\n");
            QVERIFY(QFile::setPermissions(dir.filePath("program"), QFileDevice::ReadOwner | QFileDevice::ExeOwner));
            chosen = SettingsFile::locate(dir.filePath("program"));
            QFile::setPermissions(dir.filePath("program"), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
            QCOMPARE(chosen.readPath, own);
            QCOMPARE(chosen.writePath, own);
        }
#endif
    }

    void userFallbackIsPerUser()
    {
        const QString path = SettingsFile::userFallback();
        QVERIFY(path.endsWith("/dorvane/settings.ini"));
        QVERIFY(!path.startsWith(QCoreApplication::applicationDirPath()));
    }

    void loading()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("settings.ini");
        // A missing file is an ordinary first start: `exists` is false and the values are empty.
        auto loaded = SettingsFile::load(path);
        QVERIFY(!loaded.exists);
        QVERIFY(loaded.ini.empty());

        writeFile(path, "[Form1]\r\nEditHost_Text=ftp.example.com\r\n\r\n");
        loaded = SettingsFile::load(path);
        QVERIFY(loaded.exists);
        QVERIFY(!loaded.readOnly);
        QVERIFY(loaded.failure.isEmpty());
        // Looked up in lower case on purpose: section and key names match whatever their letter
        // case.
        QCOMPARE(loaded.ini.value("form1", "edithost_text").value(), std::string("ftp.example.com"));

        // The read-only attribute: no write permission for the owner, whoever runs the program.
        QVERIFY(QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::ReadUser));
        loaded = SettingsFile::load(path);
        QVERIFY(loaded.readOnly);
        QCOMPARE(loaded.ini.value("Form1", "EditHost_Text").value(), std::string("ftp.example.com"));
        // Write permission is given back so that the temporary folder can be removed on systems
        // that refuse to delete a read-only file, such as Windows.
        QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    }

    void saving()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("missing/folder/settings.ini");
        // `save` returns the reason for a failure and nothing on success, so `!` means it worked.
        // This first save also has to make both missing folders; the next one has to replace an
        // existing file.
        QVERIFY(!SettingsFile::save(path, "[A]\r\nk=1\r\n\r\n"));
        QCOMPARE(readFile(path), QByteArray("[A]\r\nk=1\r\n\r\n"));
        QVERIFY(!SettingsFile::save(path, "[A]\r\nk=2\r\n\r\n"));
        QCOMPARE(readFile(path), QByteArray("[A]\r\nk=2\r\n\r\n"));
        // The new file replaced the old one; nothing else is left in the folder.
        QCOMPARE(QDir(QFileInfo(path).absolutePath()).entryList(QDir::Files | QDir::Hidden),
                 QStringList{"settings.ini"});
    }

    void savingFails()
    {
        QTemporaryDir dir;
        writeFile(dir.filePath("plain"), "x");
        const auto why = SettingsFile::save(dir.filePath("plain/settings.ini"), "[A]\r\n\r\n");
        QVERIFY(why);
        QVERIFY(!why->isEmpty());
        // The failed save must leave the file that blocks the path as it was.
        QCOMPARE(readFile(dir.filePath("plain")), QByteArray("x"));

        // A directory standing at the file's place is not replaced.
        QVERIFY(QDir(dir.path()).mkpath("taken/settings.ini"));
        QVERIFY(SettingsFile::save(dir.filePath("taken/settings.ini"), "[A]\r\n\r\n"));
        QVERIFY(QFileInfo(dir.filePath("taken/settings.ini")).isDir());
    }

    void protectorRoundTrip_data()
    {
        QTest::addColumn<QByteArray>("secret");
        QTest::newRow("plain") << QByteArray("s3cret");
        QTest::newRow("blanks and equals") << QByteArray(" a=b ; c ");
        // These bytes are not valid UTF-8, so a protector that passed the secret through a text
        // conversion would not return them unchanged.
        QTest::newRow("8-bit") << QByteArray("p\xe4\xdf\xf6rt");
        QTest::newRow("empty") << QByteArray("");
    }

    void protectorRoundTrip()
    {
#ifdef Q_OS_WIN
        QSKIP("the key file is libsodium's, on Linux: tst_windows_secrets tests Windows' data protection");
#endif
        QFETCH(QByteArray, secret);
        QTemporaryDir keys;
        const std::string clear(secret.constData(), static_cast<size_t>(secret.size()));
        auto protector = SecretProtector::forCurrentUser(keys.filePath("key"));
        const std::string stored = protector->protect(clear);
        QVERIFY(SecretProtector::isProtected(stored));
        QVERIFY(stored.starts_with("{sodium}"));
        if (!clear.empty())
            QVERIFY(stored.find(clear) == std::string::npos);
        // Printable text that fits on one line of an INI file.
        for (char c : stored)
            QVERIFY(c > ' ' && c < 127);
        QCOMPARE(protector->unprotect(stored).value(), clear);
        // A fresh nonce every time, and a second protector of the same user reads both.
        const std::string again = protector->protect(clear);
        QVERIFY(again != stored);
        auto other = SecretProtector::forCurrentUser(keys.filePath("key"));
        QCOMPARE(other->unprotect(again).value(), clear);
    }

    void keyFileIsPrivate()
    {
#ifdef Q_OS_WIN
        QSKIP("the key file is libsodium's, on Linux: tst_windows_secrets tests Windows' data protection");
#endif
        QTemporaryDir keys;
        const QString folder = keys.filePath("dorvane");
        const QString keyFile = QDir(folder).filePath(SecretProtector::keyFileName());
        auto protector = SecretProtector::forCurrentUser(folder);
        // Reading makes no key.
        QVERIFY(!protector->unprotect("{sodium}AAAA"));
        QVERIFY(!QFileInfo::exists(keyFile));
        protector->protect("s3cret");
        QFileInfo info(keyFile);
        QVERIFY(info.exists());
        QCOMPARE(info.size(), 32);
        QCOMPARE(info.permissions() & OthersAndGroup, QFileDevice::Permissions());
        QCOMPARE(QFileInfo(folder).permissions() & OthersAndGroup, QFileDevice::Permissions());
        QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList{SecretProtector::keyFileName()});
        // A key file left open to others is closed to them again when it is used.
        QVERIFY(QFile::setPermissions(keyFile, QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                                    | QFileDevice::ReadGroup | QFileDevice::ReadOther));
        auto later = SecretProtector::forCurrentUser(folder);
        later->protect("x");
        QCOMPARE(QFileInfo(keyFile).permissions() & OthersAndGroup, QFileDevice::Permissions());
    }

    // Values that cannot be unprotected give nothing, never garbage.
    void unprotectFails_data()
    {
        // The texts in this column are matched by the branches of `unprotectFails`. A misspelt one
        // would damage nothing, and the row would fail because the secret is read back.
        QTest::addColumn<QString>("damage");
        QTest::newRow("another user's key") << "other key";
        QTest::newRow("lost key") << "lost key";
        QTest::newRow("short key file") << "short key";
        QTest::newRow("one character changed") << "flip";
        QTest::newRow("cut short") << "cut";
        QTest::newRow("not base64") << "not base64";
        QTest::newRow("another system's form") << "dpapi";
    }

    void unprotectFails()
    {
#ifdef Q_OS_WIN
        QSKIP("the key file is libsodium's, on Linux: tst_windows_secrets tests Windows' data protection");
#endif
        QFETCH(QString, damage);
        QTemporaryDir keys;
        const QString folder = keys.filePath("mine");
        std::string stored = SecretProtector::forCurrentUser(folder)->protect("s3cret");
        QString readerFolder = folder;
        const QString keyFile = QDir(folder).filePath(SecretProtector::keyFileName());
        if (damage == "other key") {
            readerFolder = keys.filePath("theirs");
            SecretProtector::forCurrentUser(readerFolder)->protect("theirs");
        } else if (damage == "lost key") {
            QVERIFY(QFile::remove(keyFile));
        } else if (damage == "short key") {
            writeFile(keyFile, QByteArray(16, 'k'));
        } else if (damage == "flip") {
            char &c = stored[stored.size() - 5];
            c = c == 'A' ? 'B' : 'A';
        } else if (damage == "cut") {
            stored.resize(20);
        } else if (damage == "not base64") {
            stored = "{sodium}***not base64***";
        } else if (damage == "dpapi") {
            stored = "{dpapi}AQAAANCMnd8BFdERjHoAwE/Cl+s=";
        }
        QVERIFY(SecretProtector::isProtected(stored));
        auto reader = SecretProtector::forCurrentUser(readerFolder);
        QVERIFY(!reader->unprotect(stored).has_value());
    }

    void protectFailsWithoutTheSecret()
    {
#ifdef Q_OS_WIN
        QSKIP("the key file is libsodium's, on Linux: tst_windows_secrets tests Windows' data protection");
#endif
        QTemporaryDir keys;
        writeFile(keys.filePath("plain"), "x");
        auto protector = SecretProtector::forCurrentUser(keys.filePath("plain/dorvane"));
        try {
            protector->protect("hunter2");
            QFAIL("protect() should have failed");
        } catch (const SecretProtector::Error &e) {
            const std::string text = e.what();
            QVERIFY(!text.empty());
            QVERIFY(text.find("hunter2") == std::string::npos);
        }
    }

    // A value counts as protected when it starts with a known prefix in exact lower case; what
    // follows the prefix is not checked, as `abc` shows.
    void protectedForm_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<bool>("isProtected");
        QTest::newRow("sodium") << "{sodium}abc" << true;
        QTest::newRow("dpapi") << "{dpapi}abc" << true;
        QTest::newRow("clear") << "hunter2" << false;
        QTest::newRow("empty") << "" << false;
        QTest::newRow("other letter case") << "{Sodium}abc" << false;
        QTest::newRow("prefix later in the text") << "x{sodium}abc" << false;
    }

    void protectedForm()
    {
        QFETCH(QString, stored);
        QFETCH(bool, isProtected);
        QCOMPARE(SecretProtector::isProtected(stored.toStdString()), isProtected);
    }

    void defaultKeyPlace()
    {
        const QString dir = SecretProtector::defaultKeyDirectory();
        QVERIFY(dir.endsWith("/dorvane"));
        // The key must not be kept beside the program, where `besideProgram` puts settings.ini.
        QVERIFY(!dir.startsWith(QCoreApplication::applicationDirPath()));
    }
};

// Runs the tests with a QCoreApplication and no display, which `applicationDirPath` needs. The moc
// output is included below because the Q_OBJECT class is defined in this .cpp file.
QTEST_GUILESS_MAIN(TestSettingsFile)
#include "tst_settingsfile.moc"
