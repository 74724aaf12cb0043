// The FTP password in the desktop's Secret Service: gnome-keyring-daemon on a private session bus
// (a dbus-daemon the test starts), its login keyring unlocked with a test password, everything in
// a temporary folder. The settings store and the main window keep the password there, with only
// a marker in settings.ini, and fall back to the protected form in the file when the service
// fails or falls silent. Skipped where dbus-daemon or gnome-keyring-daemon is missing.

#include "TestSupport.h"
#include "WindowSupport.h"

#include "app/IniFile.h"
#include "app/SettingsStore.h"
#include "app/UnitMestrel.h"
#include "platform/Dialogs.h"
#include "platform/SecretStore.h"
#include "platform/Text8.h"

#include <QDBusConnection>
#include <QDir>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <memory>
#include <optional>
#include <stdexcept>

using namespace TestSupport;

namespace {

const char *const PasswordKey = "JvEditPassword_Text";
const QByteArray KeyringPassword = "keyring-test-password";

ScreenFacts screen() { return ScreenFacts{96, QSize(1024, 768), QRect(100, 50, 465, 421)}; }

// One installation's settings.ini and password key in a temporary folder.
struct Files {
    QTemporaryDir dir;
    QString settings() const { return dir.filePath(QStringLiteral("settings.ini")); }
    QString keys() const { return dir.filePath(QStringLiteral("keys")); }
    // The store as the program makes it: the Secret Service where one is running.
    std::unique_ptr<SettingsStore> open() const
    {
        return std::make_unique<SettingsStore>(SettingsStore::locate(settings()),
                                               SecretStore::forCurrentUser(keys(), true));
    }
    std::unique_ptr<SettingsStore> openInFile() const
    {
        return std::make_unique<SettingsStore>(SettingsStore::locate(settings()), keys());
    }
    std::string stored() const
    {
        const QByteArray bytes = readFile(settings());
        return IniFile::parse(std::string_view(bytes.constData(), static_cast<size_t>(bytes.size())))
            .value("Form1", PasswordKey)
            .value_or("<missing>");
    }
};

FormSettings withPassword(const QString &password)
{
    FormSettings v;
    v.fields.set(Settings::Password, password);
    return v;
}

// The password a store hands over once it has asked for it; "<none>" when it got nothing.
QString loadedPassword(SettingsStore &store)
{
    if (!QTest::qWaitFor([&]() { return store.password().loaded(); }, SecretStore::LoadLimitMs + 5000))
        return QStringLiteral("<still waiting>");
    const auto known = store.password().known();
    return known ? fromText8(*known) : QStringLiteral("<none>");
}

// Waits for the keep of the last save; gives what went wrong ("" when nothing did).
QString keptProblem(SettingsStore &store)
{
    std::optional<QString> problem;
    store.password().whenKept([&](const QString &told) { problem = told; });
    if (!QTest::qWaitFor([&]() { return problem.has_value(); }, SecretStore::KeepLimitMs + 5000))
        return QStringLiteral("<still waiting>");
    return *problem;
}

// One run of the program's store: opened, its password waited for, saved with `password`, kept,
// and written out.
void saveRun(const Files &files, const QString &password)
{
    auto store = files.open();
    loadedPassword(*store);
    store->restore(screen());
    store->save(withPassword(password), screen());
    QCOMPARE(keptProblem(*store), QString());
    store->finish(nullptr);
}

} // namespace

class TestSecretStore : public QObject
{
    Q_OBJECT

    QTemporaryDir Home;
    QProcess Bus;
    QProcess Keyring;
    QString Missing;

    QProcessEnvironment childEnvironment() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), Home.path());
        env.insert(QStringLiteral("XDG_DATA_HOME"), Home.filePath(QStringLiteral("data")));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), Home.filePath(QStringLiteral("config")));
        env.insert(QStringLiteral("XDG_CACHE_HOME"), Home.filePath(QStringLiteral("cache")));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), Home.filePath(QStringLiteral("run")));
        env.remove(QStringLiteral("DISPLAY"));
        return env;
    }

    bool startKeyring()
    {
        Keyring.setProcessEnvironment(childEnvironment());
        Keyring.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        Keyring.start(QStandardPaths::findExecutable(QStringLiteral("gnome-keyring-daemon")),
                      {QStringLiteral("--foreground"), QStringLiteral("--unlock"),
                       QStringLiteral("--components=secrets")});
        if (!Keyring.waitForStarted(10000))
            return false;
        // The login keyring is made, or unlocked, with the password read from standard input.
        Keyring.write(KeyringPassword);
        Keyring.closeWriteChannel();
        return QTest::qWaitFor([]() { return SecretStore::secretServiceRunning(); }, 15000);
    }

    void stopKeyring()
    {
        if (Keyring.state() == QProcess::NotRunning)
            return;
        ::kill(static_cast<pid_t>(Keyring.processId()), SIGCONT);
        Keyring.terminate();
        if (!Keyring.waitForFinished(10000)) {
            Keyring.kill();
            Keyring.waitForFinished(5000);
        }
        if (!QTest::qWaitFor([]() { return !SecretStore::secretServiceRunning(); }, 10000))
            qWarning("gnome-keyring-daemon still on the bus after it ended");
    }

    // Holds the keyring daemon still (SIGSTOP), so it takes calls and never answers.
    void freezeKeyring() { ::kill(static_cast<pid_t>(Keyring.processId()), SIGSTOP); }
    void thawKeyring() { ::kill(static_cast<pid_t>(Keyring.processId()), SIGCONT); }

private slots:
    void initTestCase()
    {
        Dialogs::setAutomatic(true);
        // QtKeychain picks its backend from the desktop's name: the Secret Service, here.
        for (const char *name : {"XDG_CURRENT_DESKTOP", "DESKTOP_SESSION", "KDE_FULL_SESSION", "KDE_SESSION_VERSION"})
            qunsetenv(name);
        for (const char *program : {"dbus-daemon", "gnome-keyring-daemon"}) {
            if (QStandardPaths::findExecutable(QLatin1String(program)).isEmpty())
                Missing += QLatin1String(Missing.isEmpty() ? "" : " and ") + QLatin1String(program);
        }
        if (!Missing.isEmpty())
            QSKIP(qPrintable(QStringLiteral("needs %1 (tools/deps.sh installs them)").arg(Missing)));
        for (const char *folder : {"data", "config", "cache", "run", "bus"})
            QVERIFY(QDir(Home.path()).mkpath(QLatin1String(folder)));
        QFile::setPermissions(Home.filePath(QStringLiteral("run")), QFileDevice::ReadOwner
                                  | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        // A session bus of the test's own, listening in the temporary folder only.
        const QString config = Home.filePath(QStringLiteral("session.conf"));
        writeFile(config, QStringLiteral(
                              "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                              " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                              "<busconfig><type>session</type><listen>unix:dir=%1</listen>\n"
                              "<auth>EXTERNAL</auth>\n"
                              "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                              "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n")
                              .arg(Home.filePath(QStringLiteral("bus")))
                              .toUtf8());
        Bus.setProcessEnvironment(childEnvironment());
        Bus.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        Bus.start(QStandardPaths::findExecutable(QStringLiteral("dbus-daemon")),
                  {QStringLiteral("--config-file=") + config, QStringLiteral("--print-address=1"),
                   QStringLiteral("--nofork")});
        QVERIFY(Bus.waitForStarted(10000));
        QVERIFY(QTest::qWaitFor([&]() { return Bus.canReadLine(); }, 10000));
        const QByteArray address = Bus.readLine().trimmed();
        QVERIFY(address.startsWith("unix:"));
        // Everything in this process reaches that bus from now on: nothing has connected yet.
        qputenv("DBUS_SESSION_BUS_ADDRESS", address);
        QVERIFY2(QDBusConnection::sessionBus().isConnected(), "cannot connect to the test's session bus");
        QVERIFY(!SecretStore::secretServiceRunning());
        QVERIFY2(startKeyring(), "gnome-keyring-daemon did not come up on the test's session bus");
    }

    void cleanupTestCase()
    {
        stopKeyring();
        if (Bus.state() != QProcess::NotRunning) {
            Bus.terminate();
            Bus.waitForFinished(5000);
        }
    }

    // The Secret Service is taken where it runs, unless the caller declines it.
    void chosenWhereRunning()
    {
        Files files;
        QVERIFY(SecretStore::forCurrentUser(files.keys(), true)->usesSecretService());
        QVERIFY(!SecretStore::forCurrentUser(files.keys(), false)->usesSecretService());
        QVERIFY(!SecretStore::inFile(files.keys())->usesSecretService());
    }

    // A password stored today (in clear, or protected) is still read, and moves into the Secret
    // Service at the next save: settings.ini then holds only a marker, which the next run turns
    // back into the password without the password key.
    void storedValueMoves_data()
    {
        QTest::addColumn<bool>("protectedToday");
        QTest::newRow("clear") << false;
        QTest::newRow("protected") << true;
    }

    void storedValueMoves()
    {
        QFETCH(bool, protectedToday);
        Files files;
        if (protectedToday) {
            auto today = files.openInFile();
            today->save(withPassword(QStringLiteral("hunter2")), screen());
            today->finish(nullptr);
            QVERIFY(files.stored().starts_with("{sodium}"));
        } else {
            writeFile(files.settings(), "[Form1]\r\nJvEditPassword_Text=hunter2\r\n\r\n");
        }

        {
            auto store = files.open();
            QVERIFY(store->password().usesSecretService());
            QVERIFY(store->password().loaded()); // a value in the file is known at once
            QCOMPARE(store->restore(screen()).values.fields.text(Settings::Password), std::optional<QString>("hunter2"));
            store->save(withPassword(QStringLiteral("hunter2")), screen());
            QVERIFY(store->password().keeping());
            QCOMPARE(keptProblem(*store), QString());
            // The marker reaches the file as the Secret Service answers, not only at the end.
            QVERIFY2(SecretStore::isMarker(files.stored()), files.stored().c_str());
            store->finish(nullptr);
        }
        const std::string marker = files.stored();
        QVERIFY2(SecretStore::isMarker(marker), marker.c_str());
        const QByteArray bytes = readFile(files.settings());
        QVERIFY(!bytes.contains("hunter2"));
        QVERIFY(!bytes.contains("{sodium}"));

        // The next run: the password comes from the Secret Service, even with the key gone.
        QVERIFY(QDir(files.keys()).removeRecursively());
        auto again = files.open();
        QVERIFY(!again->password().loaded());
        QCOMPARE(again->restore(screen()).values.fields.text(Settings::Password), std::nullopt); // the field waits
        QCOMPARE(loadedPassword(*again), QStringLiteral("hunter2"));
        QCOMPARE(again->restore(screen()).values.fields.text(Settings::Password), std::optional<QString>("hunter2"));
    }

    // A changed password replaces the one its marker names; an unchanged one sends nothing and
    // leaves the file's line alone; an emptied one leaves the Secret Service and the file.
    void changedUnchangedEmptied()
    {
        Files files;
        saveRun(files, QStringLiteral("hunter2"));
        const std::string marker = files.stored();
        QVERIFY(SecretStore::isMarker(marker));

        saveRun(files, QStringLiteral("s3cret w\xc3\xb6rd"));
        QCOMPARE(files.stored(), marker);
        {
            auto store = files.open();
            QCOMPARE(loadedPassword(*store), QStringLiteral("s3cret w\xc3\xb6rd"));
            store->save(withPassword(QStringLiteral("s3cret w\xc3\xb6rd")), screen());
            QVERIFY(!store->password().keeping());
            store->finish(nullptr);
        }
        QCOMPARE(files.stored(), marker);

        saveRun(files, QString());
        QCOMPARE(files.stored(), std::string());
        auto service = SecretStore::forCurrentUser(files.keys(), true);
        std::optional<SecretStore::Loaded> loaded;
        service->load(marker, [&](SecretStore::Loaded answer) { loaded = std::move(answer); });
        QVERIFY(QTest::qWaitFor([&]() { return loaded.has_value(); }, SecretStore::LoadLimitMs + 5000));
        QVERIFY(!loaded->secret);
        QCOMPARE(QString::fromStdString(loaded->problem), QStringLiteral("not found in the Secret Service"));
    }

    // A password typed while the Secret Service's answer is awaited wins over that answer.
    void typedWhileLoading()
    {
        Files files;
        saveRun(files, QStringLiteral("hunter2"));
        auto store = files.open();
        QVERIFY(!store->password().loaded());
        store->save(withPassword(QStringLiteral("typed")), screen());
        QVERIFY(store->password().loaded());
        QCOMPARE(keptProblem(*store), QString());
        QTest::qWait(200); // the answer that was awaited changes nothing now
        QCOMPARE(store->password().known(), std::optional<std::string>("typed"));
        store->finish(nullptr);
        auto again = files.open();
        QCOMPARE(loadedPassword(*again), QStringLiteral("typed"));
    }

    // The main window: shown once the password has come, which fills the field before the
    // first publish run; its close waits for the keep, and the file keeps only the marker.
    void windowWaitsForThePassword()
    {
        Workspace ws;
        MestrelConfig config = ws.config();
        config.useSecretService = true;
        {
            TFormMestrel w(config);
            w.JvEditPassword->setText(QStringLiteral("hunter2"));
            Dialogs::setNextAnswer(Dialogs::Answer::Yes);
            w.show();
            closeWindow(w);
            QVERIFY(!w.isVisible());
        }
        const QByteArray bytes = readFile(ws.path(QStringLiteral("settings.ini")));
        QVERIFY2(bytes.contains("JvEditPassword_Text={keyring}"), bytes.constData());
        QVERIFY(!bytes.contains("hunter2"));

        TFormMestrel w(config);
        QVERIFY(w.JvEditPassword->text().isEmpty());
        w.showAfterAutoCall();
        QVERIFY(!w.isVisible());
        QVERIFY(QTest::qWaitFor([&]() { return w.isVisible(); }, SecretStore::LoadLimitMs + 5000));
        QCOMPARE(w.JvEditPassword->text(), QStringLiteral("hunter2"));
        Dialogs::setNextAnswer(Dialogs::Answer::Yes);
        w.close();
    }

    // The Secret Service takes the call and never answers: a keep waited for ends within its
    // limit with the password protected in the file; a keep still waiting as the program ends
    // is put in the file at once.
    void silentServiceFallsBackToTheFile()
    {
        Files files;
        saveRun(files, QStringLiteral("hunter2"));
        QVERIFY(SecretStore::isMarker(files.stored()));
        {
            auto store = files.open();
            QCOMPARE(loadedPassword(*store), QStringLiteral("hunter2"));
            freezeKeyring();
            store->save(withPassword(QStringLiteral("changed")), screen());
            QVERIFY(store->password().keeping());
            QElapsedTimer clock;
            clock.start();
            QCOMPARE(keptProblem(*store), QString());
            QVERIFY(clock.elapsed() < SecretStore::KeepLimitMs + 3000);
            store->finish(nullptr);
        }
        QVERIFY2(files.stored().starts_with("{sodium}"), files.stored().c_str());
        {
            auto store = files.openInFile();
            QCOMPARE(store->password().known(), std::optional<std::string>("changed"));
        }
        {
            Files late;
            writeFile(late.settings(), "[Form1]\r\nJvEditPassword_Text=hunter2\r\n\r\n");
            auto store = late.open();
            store->save(withPassword(QStringLiteral("at the end")), screen());
            QVERIFY(store->password().keeping());
            QElapsedTimer clock;
            clock.start();
            store->finish(nullptr);
            QVERIFY(clock.elapsed() < 2000);
            QVERIFY2(late.stored().starts_with("{sodium}"), late.stored().c_str());
            QCOMPARE(late.openInFile()->password().known(), std::optional<std::string>("at the end"));
        }
        thawKeyring();
    }

    // The Secret Service gone: a failed keep goes to the file; a marker whose password cannot be
    // had leaves the field empty and stays in the file while the field stays empty.
    void serviceGone()
    {
        Files files;
        saveRun(files, QStringLiteral("hunter2"));
        const std::string marker = files.stored();
        QVERIFY(SecretStore::isMarker(marker));
        {
            Files other;
            auto store = other.open();
            stopKeyring();
            store->save(withPassword(QStringLiteral("s3cret")), screen());
            QCOMPARE(keptProblem(*store), QString());
            store->finish(nullptr);
            QVERIFY2(other.stored().starts_with("{sodium}"), other.stored().c_str());
            QCOMPARE(other.openInFile()->password().known(), std::optional<std::string>("s3cret"));
        }
        for (bool secretService : {true, false}) {
            auto store = secretService ? files.open() : files.openInFile();
            QVERIFY(!store->password().usesSecretService());
            QCOMPARE(loadedPassword(*store), QStringLiteral("<none>"));
            QCOMPARE(store->restore(screen()).values.fields.text(Settings::Password), std::nullopt);
            store->save(withPassword(QString()), screen());
            store->finish(nullptr);
            QCOMPARE(files.stored(), marker);
        }
    }
};

QTEST_MAIN(TestSecretStore)
#include "tst_secretstore.moc"
