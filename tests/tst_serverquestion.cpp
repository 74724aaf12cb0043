// The Publisher alone before a server whose key nobody vouches for, with a stand-in upload that
// behaves as such a server (it stops before the login unless the job carries its key) and a
// stand-in for the user's answer: when the run asks, what it sends after each answer, the keys
// on file, and the close, which never asks and does not wait for an answer.
#include "TestSupport.h"

#include "presence/Publisher.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <optional>

using namespace TestSupport;

namespace {

const std::string ServerFingerprint = "SHA256:AdOgplUtGNnf1ofpt4YJCeDBuBLXNmffstxFGTlsY9c";
const std::string OtherFingerprint = "SHA256:p7+yksMFBRO03c+D8+YKQeNGUqsq5erC5SQFEHPcMoM";

struct Rig {
    QTemporaryDir dir;
    Publisher::Fields fields;
    QList<UploadJob> jobs;      // every upload started
    int stored = 0;             // uploads that reached the file
    QList<ServerKey> asked;     // every question
    std::optional<bool> answer; // nothing: the question stays open
    std::function<void(bool)> openQuestion;
    std::shared_ptr<bool> closed = std::make_shared<bool>(false);
    std::unique_ptr<Publisher> p;

    Rig()
    {
        fields.protocol = UploadProtocol::Sftp;
        fields.host = "127.0.0.1";
        fields.user = "friend";
        fields.password = "s3cret";
        fields.port = 22;
        fields.fileName = "ZoziRuva.txt";
        fields.nickname = "Bob";
        fields.rozezizudPort = 11676;
        fields.transmitSeconds = 60;
        Publisher::Services use;
        use.fields = [this]() { return fields; };
        use.discover = [](std::function<void(const std::string &)> then) { then("203.0.113.7"); };
        use.upload = [this](const UploadJob &job, std::function<void(const UploadResult &)> then) {
            jobs << job;
            UploadResult result;
            if (job.acceptedKey == ServerFingerprint) {
                result.ok = true;
                ++stored;
            } else {
                result.failure = job.acceptedKey.empty() ? TransferFailure::UnknownServerKey
                                                         : TransferFailure::ServerKeyChanged;
                result.reason = job.acceptedKey.empty() ? "the server's SSH host key is not accepted yet"
                                                        : "the server's SSH host key has changed";
                result.serverKey = ServerKey{"Ed25519 SSH host key (ssh-ed25519)", ServerFingerprint, "not seen before", "ssh-keygen -lf /etc/ssh/ssh_host_ed25519_key.pub"};
            }
            then(result);
        };
        use.localPath = [this](const std::string &name) {
            return QDir(dir.path()).filePath(QString::fromStdString(name)).toStdString();
        };
        // A Yes is remembered, as the window keeps it with the settings.
        use.confirmServerKey = [this](const UploadJob &, const ServerKey &key, std::function<void(bool)> then) {
            asked << key;
            openQuestion = [this, key, then](bool yes) {
                if (yes)
                    fields.acceptedKey = key.fingerprint;
                then(yes);
            };
            if (answer)
                openQuestion(*answer);
        };
        p = std::make_unique<Publisher>(use);
    }

    bool settle() { return QTest::qWaitFor([this]() { return !p->running(); }, 5000); }
    void close()
    {
        p->publishOfflineOnClose([closed = closed](const std::optional<QString> &) { *closed = true; });
    }
};

} // namespace

class TestServerQuestion : public QObject
{
    Q_OBJECT

private slots:
    // One run by a click, a tick or the close, with a key on file or none and an answer.
    void runs_data()
    {
        QTest::addColumn<QString>("origin");        // click, tick, close
        QTest::addColumn<QString>("onFile");        // "", "same", "other"
        QTest::addColumn<QString>("answer");        // yes, no
        QTest::addColumn<int>("questions");
        QTest::addColumn<int>("uploads");           // started
        QTest::addColumn<bool>("stored");
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("reason");        // what the reason holds
        const QString ok = QStringLiteral("FTP OK! (You are ONLINE)");
        const QString problem = QStringLiteral("PROBLEM!");
        QTest::newRow("click, accepted") << "click" << "" << "yes" << 1 << 2 << true << ok << "";
        QTest::newRow("click, refused") << "click" << "" << "no" << 1 << 1 << false << problem
                                        << "not accepted: Ed25519 SSH host key (ssh-ed25519), " + QString::fromStdString(ServerFingerprint);
        QTest::newRow("tick, accepted") << "tick" << "" << "yes" << 1 << 2 << true << ok << "";
        QTest::newRow("key on file") << "click" << "same" << "yes" << 0 << 1 << true << ok << "";
        QTest::newRow("another key on file") << "click" << "other" << "yes" << 0 << 1 << false << problem << "has changed";
        QTest::newRow("the close never asks") << "close" << "" << "yes" << 0 << 1 << false << problem << "not accepted yet";
    }

    void runs()
    {
        QFETCH(QString, origin);
        QFETCH(QString, onFile);
        QFETCH(QString, answer);
        QFETCH(int, questions);
        QFETCH(int, uploads);
        QFETCH(bool, stored);
        QFETCH(QString, status);
        QFETCH(QString, reason);
        Rig rig;
        rig.answer = answer == QLatin1String("yes");
        if (onFile == QLatin1String("same"))
            rig.fields.acceptedKey = ServerFingerprint;
        else if (onFile == QLatin1String("other"))
            rig.fields.acceptedKey = OtherFingerprint;
        if (origin == QLatin1String("click"))
            rig.p->click();
        else if (origin == QLatin1String("tick"))
            rig.p->tick();
        else
            rig.close();
        QVERIFY(rig.settle());
        QCOMPARE(rig.asked.size(), questions);
        if (questions)
            QCOMPARE(rig.asked.first().fingerprint, ServerFingerprint);
        QCOMPARE(rig.jobs.size(), uploads);
        // The upload after a Yes carries the key the user accepted, and nothing else changed.
        if (uploads == 2) {
            QCOMPARE(rig.jobs.at(1).acceptedKey, ServerFingerprint);
            QCOMPARE(rig.jobs.at(1).localFile, rig.jobs.at(0).localFile);
            QCOMPARE(rig.jobs.at(1).remoteName, rig.jobs.at(0).remoteName);
        }
        QCOMPARE(rig.stored, stored ? 1 : 0);
        QCOMPARE(rig.p->status(), status);
        QVERIFY2(QString::fromStdString(rig.p->lastReason()).contains(reason), rig.p->lastReason().c_str());
        QVERIFY(rig.p->lastReason().find(rig.fields.password) == std::string::npos);
        QVERIFY(!rig.p->asking());
    }

    // A close while the question is open does not wait for it: the offline record goes out at
    // once, and the answer that comes afterwards changes nothing.
    void closeWhileAsking()
    {
        Rig rig;
        rig.p->click();
        QVERIFY(QTest::qWaitFor([&]() { return rig.p->asking(); }, 5000));
        QVERIFY(rig.openQuestion);
        rig.close();
        QVERIFY(QTest::qWaitFor([&]() { return *rig.closed; }, 2000));
        QCOMPARE(rig.jobs.size(), 2);
        QCOMPARE(rig.asked.size(), 1);
        QCOMPARE(rig.p->status(), QStringLiteral("PROBLEM!"));
        QVERIFY(!rig.p->asking());
        rig.openQuestion(true);
        QTest::qWait(50);
        QCOMPARE(rig.jobs.size(), 2);
        QCOMPARE(rig.stored, 0);
        QCOMPARE(rig.p->counter(), 0);
    }

    // A click during the question waits behind the run, and a tick is dropped, as during any run.
    void clickDuringQuestion()
    {
        Rig rig;
        rig.p->click();
        QVERIFY(QTest::qWaitFor([&]() { return rig.p->asking(); }, 5000));
        rig.p->tick();
        rig.p->click();
        QCOMPARE(rig.jobs.size(), 1);
        rig.openQuestion(true);
        QVERIFY(rig.settle());
        // The accepted upload, then the queued click's offline run with the key now on file.
        QCOMPARE(rig.asked.size(), 1);
        QCOMPARE(rig.jobs.size(), 3);
        QCOMPARE(rig.jobs.at(2).acceptedKey, ServerFingerprint);
        QCOMPARE(rig.stored, 2);
        QCOMPARE(rig.p->counter(), 0);
        QCOMPARE(rig.p->status(), QStringLiteral("FTP OK! (You are OFFLINE)"));
    }
};

QTEST_MAIN(TestServerQuestion)
#include "tst_serverquestion.moc"
