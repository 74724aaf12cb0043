// The FTP password's life between settings.ini and the field, one run per row: what the file
// holds, how the Secret Service answers (a stand-in that answers as the row says, in front of the
// real protected form in the file), what the field holds at the save, and what the file holds
// afterwards. A value that cannot be had in this run stays unless a new password is typed.

#include "TestSupport.h"

#include "app/StoredPassword.h"
#include "platform/SecretProtector.h"
#include "platform/SecretStore.h"

#include <QTemporaryDir>
#include <QTest>

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace {

const std::string Marker = "{keyring}00112233445566778899aabbccddeeff";

enum class Answer { Secret, Failure, Silence };

// The Secret Service as a row wants it: loads of a marker and keeps answer at once with the
// password "hunter2" / the marker, fail, or never answer; everything else is the real file's.
class ServiceStandIn final : public SecretStore
{
public:
    ServiceStandIn(const QString &keyDirectory, Answer load, Answer keepAnswer)
        : File(SecretStore::inFile(keyDirectory)), Load(load), KeepAnswer(keepAnswer)
    {
    }

    bool usesSecretService() const override { return true; }

    void load(const std::string &stored, std::function<void(Loaded)> then) override
    {
        if (!isMarker(stored))
            return File->load(stored, std::move(then));
        ++Loads;
        if (Load == Answer::Secret)
            then(Loaded{std::string("hunter2"), {}});
        else if (Load == Answer::Failure)
            then(Loaded{std::nullopt, "not found in the Secret Service"});
    }

    void keep(const std::string &secret, const std::string &previous, std::function<void(Kept)> then) override
    {
        ++Keeps;
        if (secret.empty())
            return then(Kept{});
        if (KeepAnswer == Answer::Secret)
            then(Kept{isMarker(previous) ? previous : Marker, {}});
        else if (KeepAnswer == Answer::Failure)
            then(File->keepInFile(secret, previous));
    }

    Kept keepInFile(const std::string &secret, const std::string &previous) override
    {
        return File->keepInFile(secret, previous);
    }

    int Loads = 0;
    int Keeps = 0;

private:
    std::unique_ptr<SecretStore> File;
    Answer Load;
    Answer KeepAnswer;
};

} // namespace

Q_DECLARE_METATYPE(Answer)

class TestStoredPassword : public QObject
{
    Q_OBJECT

    QTemporaryDir Dir;
    QString keys() const { return Dir.filePath(QStringLiteral("keys")); }
    QString otherKeys() const { return Dir.filePath(QStringLiteral("other-keys")); }

    // The file's value a row names: "<none>" (no key), "protected:" or "foreign:" followed by
    // the password (protected with this user's key, or with a key this run does not have),
    // "marker", or the value as it stands.
    std::optional<std::string> fileValue(const QString &name) const
    {
        const std::string text = name.toStdString();
        if (text == "<none>")
            return std::nullopt;
        if (text == "marker")
            return Marker;
        if (text.starts_with("protected:"))
            return SecretProtector::forCurrentUser(keys())->protect(text.substr(10));
        if (text.starts_with("foreign:"))
            return TestSupport::foreignProtected(text.substr(8), otherKeys());
        return text;
    }

private slots:
    void life_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<Answer>("load");
        QTest::addColumn<QString>("field"); // what the save takes; "<no save>" for none
        QTest::addColumn<Answer>("keep");
        QTest::addColumn<bool>("programEnds"); // stopWaiting() after the save
        QTest::addColumn<QString>("shown");    // what an apply shows; "<left>": the field is left
        QTest::addColumn<bool>("unreadable");  // the file's value cannot be had in this run
        // The file's value afterwards: "<same>", "<empty>", "<marker>", "protected:" and the
        // password it must unprotect to.
        QTest::addColumn<QString>("after");
        QTest::addColumn<QString>("known"); // "<none>" for nothing

        const Answer ok = Answer::Secret, fails = Answer::Failure, silent = Answer::Silence;
        auto row = [](const char *name, const char *file, Answer load, const char *field, Answer keep,
                      bool ends, const char *shown, bool unreadable, const char *after, const char *known) {
            QTest::newRow(name) << QString(file) << load << QString(field) << keep << ends << QString(shown)
                                << unreadable << QString(after) << QString(known);
        };
        //  name                                  file                 load    field    keep    ends
        //      shown      unreadable  after               known
        // The protected form in the file.
        row("no key, empty field",                 "<none>",            ok,     "",      fails,  false,
            "<left>",  false,      "<empty>",          "");
        row("no key, typed",                       "<none>",            ok,     "typed", fails,  false,
            "<left>",  false,      "protected:typed",  "typed");
        row("clear value is protected",            "hunter2",           ok,     "hunter2", fails, false,
            "hunter2", false,      "protected:hunter2", "hunter2");
        row("protected, unchanged",                "protected:hunter2", ok,     "hunter2", fails, false,
            "hunter2", false,      "<same>",           "hunter2");
        row("protected, emptied by the user",      "protected:hunter2", ok,     "",      fails,  false,
            "hunter2", false,      "<empty>",          "");
        row("protected, changed",                  "protected:hunter2", ok,     "typed", fails,  false,
            "hunter2", false,      "protected:typed",  "typed");
        // A value that cannot be had in this run stays while the field stays empty.
        row("another key's value kept",            "foreign:hunter2",   ok,     "",      fails,  false,
            "",        true,       "<same>",           "<none>");
        row("another key's value, typed",          "foreign:hunter2",   ok,     "typed", fails,  false,
            "",        true,       "protected:typed",  "typed");
        row("another system's value kept",         "{dpapi}AQAAANCMnd8BFdERjHoAwE/Cl+s=", ok, "", fails, false,
            "",        true,       "<same>",           "<none>");
        row("damaged value kept",                  "{sodium}AAAA",      ok,     "",      fails,  false,
            "",        true,       "<same>",           "<none>");
        row("unreadable value kept to the end",    "foreign:hunter2",   ok,     "",      fails,  true,
            "",        true,       "<same>",           "<none>");
        // The Secret Service.
        row("service hands it over",               "marker",            ok,     "hunter2", ok,   false,
            "hunter2", false,      "<same>",           "hunter2");
        row("service, emptied by the user",        "marker",            ok,     "",      ok,     false,
            "hunter2", false,      "<empty>",          "");
        row("service keeps a changed one",         "marker",            ok,     "typed", ok,     false,
            "hunter2", false,      "<same>",           "typed");
        row("service cannot keep it: the file",    "marker",            ok,     "typed", fails,  false,
            "hunter2", false,      "protected:typed",  "typed");
        row("service silent at the end: the file", "marker",            ok,     "typed", silent, true,
            "hunter2", false,      "protected:typed",  "typed");
        row("service lost the entry: marker kept", "marker",            fails,  "",      ok,     false,
            "<left>",  true,       "<same>",           "<none>");
        row("service lost the entry, typed",       "marker",            fails,  "typed", ok,     false,
            "<left>",  true,       "<same>",           "typed");
        row("service still asked: marker kept",    "marker",            silent, "",      ok,     false,
            "<left>",  false,      "<same>",           "<none>");
        row("typed while asked: typed wins",       "marker",            silent, "typed", ok,     false,
            "<left>",  false,      "<same>",           "typed");
        row("no save, service silent to the end",  "marker",            silent, "<no save>", ok, true,
            "<left>",  false,      "<same>",           "<none>");
    }

    void life()
    {
        QFETCH(QString, file);
        QFETCH(Answer, load);
        QFETCH(QString, field);
        QFETCH(Answer, keep);
        QFETCH(bool, programEnds);
        QFETCH(QString, shown);
        QFETCH(bool, unreadable);
        QFETCH(QString, after);
        QFETCH(QString, known);

        const std::optional<std::string> before = fileValue(file);
        auto service = std::make_unique<ServiceStandIn>(keys(), load, keep);
        ServiceStandIn *standIn = service.get();
        std::optional<std::string> told;
        StoredPassword password(std::move(service), before, [&](const std::string &stored) { told = stored; });
        QCOMPARE(password.loaded(), !(before == Marker && load == Answer::Silence));

        const auto forField = password.forField();
        QCOMPARE(forField ? QString::fromStdString(*forField) : QStringLiteral("<left>"), shown);
        // Why a value could not be had is known until a password is typed.
        QCOMPARE(!password.unreadable().empty(), unreadable);

        if (field != "<no save>")
            password.take(field.toStdString());
        if (programEnds)
            password.stopWaiting();
        QVERIFY(!password.keeping());
        QCOMPARE(password.takeProblem(), std::string());

        const std::string now = password.stored().value_or("<none>");
        if (after == "<same>") {
            QCOMPARE(now, before.value_or("<none>"));
        } else if (after == "<empty>") {
            QCOMPARE(now, std::string());
        } else {
            const std::string clear = after.toStdString().substr(std::string("protected:").size());
            QVERIFY2(SecretProtector::isProtected(now), now.c_str());
            QCOMPARE(SecretProtector::forCurrentUser(keys())->unprotect(now), std::optional(clear));
        }
        // The settings store is told every value that replaces the one it holds.
        QCOMPARE(told.value_or(before.value_or("<none>")), now);
        const auto knownNow = password.known();
        QCOMPARE(knownNow ? QString::fromStdString(*knownNow) : QStringLiteral("<none>"), known);
        // A password kept in the Secret Service already is not sent to it again.
        if (before == Marker && load == Answer::Secret && field == "hunter2")
            QCOMPARE(standIn->Keeps, 0);
    }

    // A keep that settles later tells the store then, and whoever waits for it; a later save's
    // keep replaces one under way, whose answer then changes nothing.
    void laterKeeps()
    {
        struct Held final : SecretStore {
            std::vector<std::function<void(Kept)>> keeps;
            bool usesSecretService() const override { return true; }
            void load(const std::string &, std::function<void(Loaded)> then) override
            {
                then(Loaded{std::string("hunter2"), {}});
            }
            void keep(const std::string &, const std::string &, std::function<void(Kept)> then) override
            {
                keeps.push_back(std::move(then));
            }
            Kept keepInFile(const std::string &, const std::string &) override { return {}; }
        };
        auto service = std::make_unique<Held>();
        Held *held = service.get();
        QStringList told;
        StoredPassword password(std::move(service), Marker,
                                [&](const std::string &stored) { told << QString::fromStdString(stored); });
        password.take("first");
        QVERIFY(password.keeping());
        password.take("first"); // on its way already
        QCOMPARE(held->keeps.size(), size_t(1));
        password.take("second");
        QCOMPARE(held->keeps.size(), size_t(2));
        std::optional<QString> problem;
        password.whenKept([&](const QString &p) { problem = p; });
        held->keeps[0](SecretStore::Kept{"{keyring}first", {}});
        QVERIFY(password.keeping());
        QVERIFY(!problem);
        held->keeps[1](SecretStore::Kept{"{keyring}second", {}});
        QVERIFY(!password.keeping());
        QCOMPARE(problem, std::optional<QString>(QString()));
        QCOMPARE(told, QStringList{"{keyring}second"});
        QCOMPARE(password.stored(), std::optional<std::string>("{keyring}second"));
    }
};

QTEST_GUILESS_MAIN(TestStoredPassword)
#include "tst_storedpassword.moc"
