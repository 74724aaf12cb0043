// Windows only: the FTP password protected with the user's data protection (CryptProtectData,
// "{dpapi}" and base64 in settings.ini), and kept in the Credential Manager through QtKeychain,
// with only a marker in the file; the fall back to the file where the Credential Manager cannot
// keep it; and a value that cannot be read kept as it was until a new password is typed.

#include "TestSupport.h"

#include "app/IniFile.h"
#include "app/SettingsStore.h"
#include "platform/SecretProtector.h"
#include "platform/SecretStore.h"
#include "platform/Text8.h"

#include <QByteArray>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <optional>
#include <string>

#include <windows.h>
#include <dpapi.h>

using namespace TestSupport;

namespace {

const char *const PasswordKey = "JvEditPassword_Text";

ScreenFacts screen() { return ScreenFacts{96, QSize(1024, 768), QRect(100, 50, 465, 421)}; }

// The bytes CryptProtectData gives for `clear`, with `entropy` as its second secret when given:
// what another program (or another key) would have stored.
QByteArray protectedBlob(const QByteArray &clear, const QByteArray &entropy = {})
{
    DATA_BLOB in{static_cast<DWORD>(clear.size()), reinterpret_cast<BYTE *>(const_cast<char *>(clear.data()))};
    DATA_BLOB extra{static_cast<DWORD>(entropy.size()), reinterpret_cast<BYTE *>(const_cast<char *>(entropy.data()))};
    DATA_BLOB out{};
    if (!CryptProtectData(&in, L"other", entropy.isEmpty() ? nullptr : &extra, nullptr, nullptr,
                          CRYPTPROTECT_UI_FORBIDDEN, &out))
        return {};
    const QByteArray blob(reinterpret_cast<const char *>(out.pbData), static_cast<qsizetype>(out.cbData));
    LocalFree(out.pbData);
    return blob;
}

// What the system's data protection itself gives back for a blob, and the description stored
// with it; nothing when it refuses.
std::optional<std::pair<QByteArray, QString>> unprotectedBySystem(const QByteArray &blob)
{
    DATA_BLOB in{static_cast<DWORD>(blob.size()), reinterpret_cast<BYTE *>(const_cast<char *>(blob.data()))};
    DATA_BLOB out{};
    LPWSTR description = nullptr;
    if (!CryptUnprotectData(&in, &description, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out))
        return std::nullopt;
    std::pair<QByteArray, QString> result{
        QByteArray(reinterpret_cast<const char *>(out.pbData), static_cast<qsizetype>(out.cbData)),
        description ? QString::fromWCharArray(description) : QString()};
    LocalFree(out.pbData);
    if (description)
        LocalFree(description);
    return result;
}

// One installation's settings.ini (and a key folder, which Windows never uses).
struct Files {
    QTemporaryDir dir;
    QString settings() const { return dir.filePath(QStringLiteral("settings.ini")); }
    QString keys() const { return dir.filePath(QStringLiteral("keys")); }
    // The store as the program makes it: the Credential Manager.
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

QString loadedPassword(SettingsStore &store)
{
    if (!QTest::qWaitFor([&]() { return store.password().loaded(); }, SecretStore::LoadLimitMs + 5000))
        return QStringLiteral("<still waiting>");
    const auto known = store.password().known();
    return known ? fromText8(*known) : QStringLiteral("<none>");
}

QString keptProblem(SettingsStore &store)
{
    std::optional<QString> problem;
    store.password().whenKept([&](const QString &told) { problem = told; });
    if (!QTest::qWaitFor([&]() { return problem.has_value(); }, SecretStore::KeepLimitMs + 5000))
        return QStringLiteral("<still waiting>");
    return *problem;
}

void saveRun(const Files &files, const QString &password)
{
    auto store = files.open();
    loadedPassword(*store);
    store->restore(screen());
    store->save(withPassword(password), screen());
    QCOMPARE(keptProblem(*store), QString());
    store->finish(nullptr);
}

std::optional<SecretStore::Loaded> loadMarker(const Files &files, const std::string &marker)
{
    auto service = SecretStore::forCurrentUser(files.keys(), true);
    std::optional<SecretStore::Loaded> loaded;
    service->load(marker, [&](SecretStore::Loaded answer) { loaded = std::move(answer); });
    QTest::qWaitFor([&]() { return loaded.has_value(); }, SecretStore::LoadLimitMs + 5000);
    return loaded;
}

} // namespace

class TestWindowsSecrets : public QObject
{
    Q_OBJECT

private slots:
    void protectedRoundTrip_data()
    {
        QTest::addColumn<QByteArray>("secret");
        QTest::newRow("plain") << QByteArray("s3cret");
        QTest::newRow("blanks and equals") << QByteArray(" a=b ; c ");
        QTest::newRow("8-bit") << QByteArray("p\xe4\xdf\xf6rt");
        QTest::newRow("empty") << QByteArray("");
    }

    // "{dpapi}" and the base64 of what CryptProtectData made for the current user: the system
    // itself reads it back (with the program's description), and so does another protector.
    void protectedRoundTrip()
    {
        QFETCH(QByteArray, secret);
        const std::string clear(secret.constData(), static_cast<size_t>(secret.size()));
        auto protector = SecretProtector::forCurrentUser();
        const std::string stored = protector->protect(clear);
        QVERIFY(SecretProtector::isProtected(stored));
        QVERIFY2(stored.starts_with("{dpapi}"), stored.c_str());
        if (!clear.empty())
            QVERIFY(stored.find(clear) == std::string::npos);
        for (char c : stored)
            QVERIFY(c > ' ' && c < 127);
        const auto blob = QByteArray::fromBase64Encoding(QByteArray::fromStdString(stored.substr(7)),
                                                         QByteArray::AbortOnBase64DecodingErrors);
        QVERIFY(blob);
        const auto bySystem = unprotectedBySystem(*blob);
        QVERIFY(bySystem);
        QCOMPARE(bySystem->first, secret);
        QCOMPARE(bySystem->second, QStringLiteral("Dorvane"));
        QCOMPARE(protector->unprotect(stored).value(), clear);
        // A fresh salt every time; another protector of the same user reads both.
        const std::string again = protector->protect(clear);
        QVERIFY(again != stored);
        QCOMPARE(SecretProtector::forCurrentUser()->unprotect(again).value(), clear);
    }

    // Values that cannot be unprotected give nothing, never garbage.
    void unprotectFails_data()
    {
        QTest::addColumn<QString>("damage");
        QTest::newRow("another key (a second secret the program does not have)") << "other key";
        QTest::newRow("one character changed") << "flip";
        QTest::newRow("cut short") << "cut";
        QTest::newRow("not base64") << "not base64";
        QTest::newRow("nothing after the prefix") << "empty";
        QTest::newRow("another system's form") << "sodium";
    }

    void unprotectFails()
    {
        QFETCH(QString, damage);
        std::string stored = SecretProtector::forCurrentUser()->protect("s3cret");
        if (damage == "other key") {
            stored = "{dpapi}" + protectedBlob("s3cret", "not the program's").toBase64().toStdString();
        } else if (damage == "flip") {
            // A byte of the signature at the blob's end.
            QByteArray blob = QByteArray::fromBase64(QByteArray::fromStdString(stored.substr(7)));
            blob[blob.size() - 4] = char(blob[blob.size() - 4] ^ 0x5a);
            stored = "{dpapi}" + blob.toBase64().toStdString();
        } else if (damage == "cut") {
            stored.resize(40);
        } else if (damage == "not base64") {
            stored = "{dpapi}***not base64***";
        } else if (damage == "empty") {
            stored = "{dpapi}";
        } else if (damage == "sodium") {
            stored = "{sodium}AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA==";
        }
        QVERIFY(SecretProtector::isProtected(stored));
        QVERIFY(!SecretProtector::forCurrentUser()->unprotect(stored).has_value());
    }

    // Kept in the file: the password goes in protected, never in clear, and comes back; a value
    // that cannot be unprotected leaves the field empty, saying why, and stays as it was until a
    // new password is typed.
    void inTheFile()
    {
        Files files;
        {
            auto store = files.openInFile();
            store->save(withPassword(QStringLiteral("hunter2")), screen());
            store->finish(nullptr);
        }
        QVERIFY2(files.stored().starts_with("{dpapi}"), files.stored().c_str());
        QVERIFY(!readFile(files.settings()).contains("hunter2"));
        QCOMPARE(files.openInFile()->restore(screen()).values.fields.text(Settings::Password), std::optional<QString>("hunter2"));

        const std::string foreign = "{dpapi}" + protectedBlob("theirs", "another key").toBase64().toStdString();
        writeFile(files.settings(), "[Form1]\r\nJvEditPassword_Text=" + QByteArray::fromStdString(foreign) + "\r\n\r\n");
        {
            auto store = files.openInFile();
            QCOMPARE(store->restore(screen()).values.fields.text(Settings::Password).value_or(QStringLiteral("<left out>")), QString());
            QCOMPARE(QString::fromStdString(store->password().unreadable()), QStringLiteral("cannot be unprotected here"));
            store->save(withPassword(QString()), screen());
            store->finish(nullptr);
        }
        QCOMPARE(files.stored(), foreign);
        {
            auto store = files.openInFile();
            store->restore(screen());
            store->save(withPassword(QStringLiteral("n3w")), screen());
            store->finish(nullptr);
        }
        QVERIFY(files.stored() != foreign);
        QCOMPARE(SecretProtector::forCurrentUser()->unprotect(files.stored()), std::optional<std::string>("n3w"));
    }

    // The Credential Manager is always there: the program takes it unless told not to.
    void credentialManagerTaken()
    {
        Files files;
        QVERIFY(SecretStore::secretServiceRunning());
        QVERIFY(SecretStore::forCurrentUser(files.keys(), true)->usesSecretService());
        QVERIFY(!SecretStore::forCurrentUser(files.keys(), false)->usesSecretService());
    }

    // A password in clear or protected in the file moves into the Credential Manager at the next
    // save; the file then holds only the marker, and the next run has the password from it.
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
            QVERIFY(files.stored().starts_with("{dpapi}"));
        } else {
            writeFile(files.settings(), "[Form1]\r\nJvEditPassword_Text=hunter2\r\n\r\n");
        }
        {
            auto store = files.open();
            QVERIFY(store->password().usesSecretService());
            QCOMPARE(store->restore(screen()).values.fields.text(Settings::Password), std::optional<QString>("hunter2"));
            store->save(withPassword(QStringLiteral("hunter2")), screen());
            QCOMPARE(keptProblem(*store), QString());
            store->finish(nullptr);
        }
        const std::string marker = files.stored();
        QVERIFY2(SecretStore::isMarker(marker), marker.c_str());
        const QByteArray bytes = readFile(files.settings());
        QVERIFY(!bytes.contains("hunter2"));
        QVERIFY(!bytes.contains("{dpapi}"));
        auto again = files.open();
        QCOMPARE(loadedPassword(*again), QStringLiteral("hunter2"));
        QCOMPARE(again->restore(screen()).values.fields.text(Settings::Password), std::optional<QString>("hunter2"));

        // An emptied field removes the entry.
        saveRun(files, QString());
        QCOMPARE(files.stored(), std::string());
        const auto loaded = loadMarker(files, marker);
        QVERIFY(loaded);
        QVERIFY(!loaded->secret);
        QCOMPARE(QString::fromStdString(loaded->problem), QStringLiteral("not found in the Credential Manager"));
    }

    // A marker whose entry cannot be had (gone from the Credential Manager) leaves the field
    // empty and stays in the file while the field stays empty.
    void missingEntryKept()
    {
        Files files;
        const std::string marker = "{keyring}00112233445566778899aabbccddeeff";
        writeFile(files.settings(), "[Form1]\r\nJvEditPassword_Text=" + QByteArray::fromStdString(marker) + "\r\n\r\n");
        for (bool credentialManager : {true, false}) {
            auto store = credentialManager ? files.open() : files.openInFile();
            QCOMPARE(loadedPassword(*store), QStringLiteral("<none>"));
            QVERIFY(!store->password().unreadable().empty());
            QCOMPARE(store->restore(screen()).values.fields.text(Settings::Password), std::nullopt);
            store->save(withPassword(QString()), screen());
            store->finish(nullptr);
            QCOMPARE(files.stored(), marker);
        }
    }

    // A password the Credential Manager refuses (larger than the 2,560 bytes an entry holds) is
    // kept protected in the file instead, so it is never lost.
    void refusedGoesToTheFile()
    {
        if (underWine())
            QSKIP("Wine's Credential Manager takes an entry of any size, so it refuses none here");
        Files files;
        const QString large(3000, QLatin1Char('p'));
        {
            auto store = files.open();
            store->restore(screen());
            store->save(withPassword(large), screen());
            QCOMPARE(keptProblem(*store), QString());
            store->finish(nullptr);
        }
        QVERIFY2(files.stored().starts_with("{dpapi}"), files.stored().substr(0, 40).c_str());
        QCOMPARE(files.openInFile()->restore(screen()).values.fields.text(Settings::Password), std::optional<QString>(large));
    }
};

QTEST_GUILESS_MAIN(TestWindowsSecrets)
#include "tst_windows_secrets.moc"
