// The Publisher alone, with stand-ins for the address discovery and the upload: its whole state
// table (Idle, Armed, Online, Online attempt failed; clicks, ticks, the close), a click queued
// behind a run, a tick dropped during one, the close waiting for the run under way or giving it
// up, the presence file that cannot be written, and the file names it refuses.
#include "TestSupport.h"

#include "presence/PresenceRecord.h"
#include "presence/Publisher.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <deque>
#include <memory>

using namespace TestSupport;

namespace {
const std::string Address = "203.0.113.7";
const QByteArray OnlineRecord = "Ip: 203.0.113.7:11676 NickName: Bob::\r\n";
const QByteArray OfflineRecord = "Ip: OFFLINE:11676 NickName: Bob::\r\n";
const QByteArray NoAddressRecord = "Ip: OFFLINE:11676 NickName: Bob::\r\n";

// One publisher with a folder of its own, stand-ins for its two network waits, and a record of
// what it did.
struct Rig {
    QTemporaryDir dir;
    Publisher::Fields fields;
    std::string discovered = Address;
    bool uploadsWork = true;
    bool hold = false;                      // network waits answer only at "release"
    std::deque<std::function<void()>> held;
    QList<QByteArray> stored;               // what reached the server, in order
    QList<UploadJob> jobs;
    QList<QByteArray> succeeded;            // the records told as gone through, as files
    int discoveries = 0;
    int cancels = 0;
    QStringList errors;
    // What a file error says of Dangling.txt.
    QString unwritableWords;
    int tickEnds = 0;
    int idles = 0;
    std::shared_ptr<std::optional<std::optional<QString>>> closed; // the close's outcome
    std::unique_ptr<Publisher> p;

    // `adjust` changes the services before the publisher is made (the router's, say).
    explicit Rig(const std::function<void(Publisher::Services &)> &adjust = {})
    {
        fields.host = "127.0.0.1";
        fields.user = "friend";
        fields.password = "s3cret";
        fields.port = 2121;
        fields.path = "rozezizud/";
        fields.fileName = "ZoziRuva.txt";
        fields.nickname = "Bob";
        fields.rozezizudPort = 11676;
        fields.transmitSeconds = 120;
        // A bare name whose file cannot be written.
        unwritableWords = TestSupport::unwritableFile(dir.filePath(QStringLiteral("Dangling.txt")));

        Publisher::Services use;
        use.fields = [this]() { return fields; };
        use.discover = [this](std::function<void(const std::string &)> then) {
            ++discoveries;
            auto answer = [then, address = discovered]() { then(address); };
            hold ? held.push_back(answer) : answer();
        };
        use.upload = [this](const UploadJob &job, std::function<void(const UploadResult &)> then) {
            jobs << job;
            const QByteArray content = readFile(QString::fromStdString(job.localFile));
            auto answer = [this, then, content, ok = uploadsWork]() {
                if (ok)
                    stored << content;
                UploadResult result;
                result.ok = ok;
                then(result);
            };
            hold ? held.push_back(answer) : answer();
        };
        use.cancelUploads = [this]() { ++cancels; };
        use.localPath = [this](const std::string &name) { return QDir(dir.path()).filePath(QString::fromStdString(name)).toStdString(); };
        if (adjust)
            adjust(use);
        p = std::make_unique<Publisher>(use);
        QObject::connect(p.get(), &Publisher::failed, [this](const QString &message) { errors << message; });
        QObject::connect(p.get(), &Publisher::tickRunFinished, [this]() { ++tickEnds; });
        QObject::connect(p.get(), &Publisher::idle, [this]() { ++idles; });
        QObject::connect(p.get(), &Publisher::uploadSucceeded, [this](bool, const std::string &record) {
            succeeded << QByteArray::fromStdString(record) + "\r\n";
        });
    }

    void close(int waitMs = Publisher::CloseWaitMs)
    {
        auto outcome = std::make_shared<std::optional<std::optional<QString>>>();
        closed = outcome;
        p->publishOfflineOnClose([outcome](const std::optional<QString> &error) { *outcome = error; }, waitMs);
    }
    void release()
    {
        hold = false;
        while (!held.empty()) {
            auto answer = held.front();
            held.pop_front();
            answer();
        }
    }
    bool settle() { return QTest::qWaitFor([this]() { return !p->running(); }, 5000); }
};
} // namespace

class TestPublisherStates : public QObject
{
    Q_OBJECT

private slots:
    // Steps: arm, click, tick, close, badpass / goodpass (the uploads fail / work), nowan (the
    // discovery finds no address), hold / release (network waits wait until released), giveup (a
    // close that gives up the run under way at once), badfile (a presence file that cannot be
    // written), nick (the nickname changes).
    void stateTable_data()
    {
        QTest::addColumn<QString>("steps");
        QTest::addColumn<int>("counter");
        QTest::addColumn<int>("interval"); // 0: the transmitter is off
        QTest::addColumn<QString>("caption");
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("address");
        QTest::addColumn<QList<QByteArray>>("stored");
        QTest::addColumn<int>("errors");
        QTest::addColumn<int>("tickEnds");

        const QString on = QString::fromLatin1(Publisher::GoOnline);
        const QString off = QString::fromLatin1(Publisher::GoOffline);
        const QString onlineOk = QString::fromLatin1(Publisher::OnlineOk);
        const QString offlineOk = QString::fromLatin1(Publisher::OfflineOk);
        const QString problem = QString::fromLatin1(Publisher::Problem);
        const QString none = QStringLiteral("None");
        const QString a = QString::fromStdString(Address);
        const QString offline = QStringLiteral("OFFLINE");
        using L = QList<QByteArray>;
        const QByteArray A = OnlineRecord;
        const QByteArray O = OfflineRecord;

        // Part of the state table: each row ends in one of the four states.
        QTest::newRow("Idle") << "" << 0 << 0 << on << none << "" << L{} << 0 << 0;
        QTest::newRow("Armed") << "arm" << 0 << 5000 << on << none << "" << L{} << 0 << 0;
        QTest::newRow("Armed, tick: Online") << "arm tick" << 1 << 120000 << off << onlineOk << a << L{A} << 0 << 1;
        QTest::newRow("Idle, click: Online") << "click" << 1 << 120000 << off << onlineOk << a << L{A} << 0 << 0;
        QTest::newRow("Online, tick: Online") << "click tick" << 1 << 120000 << off << onlineOk << a << L{A, A} << 0 << 1;
        QTest::newRow("Online, click: Idle") << "click click" << 0 << 0 << on << offlineOk << offline << L{A, O} << 0 << 0;
        // A failed online attempt reads "Go Offline": the next click goes offline.
        QTest::newRow("Idle, click fails: failed") << "badpass click" << 1 << 120000 << off << problem << a << L{} << 0 << 0;
        QTest::newRow("Armed, tick fails: failed") << "arm badpass tick" << 1 << 120000 << off << problem << a << L{} << 0 << 1;
        QTest::newRow("Online, tick fails: failed, Go Offline")
            << "click badpass tick" << 1 << 120000 << off << problem << a << L{A} << 0 << 1;
        QTest::newRow("failed, tick: retried, Online")
            << "badpass click goodpass tick" << 1 << 120000 << off << onlineOk << a << L{A} << 0 << 1;
        QTest::newRow("failed, click: an offline run, Idle although it failed")
            << "badpass click click" << 0 << 0 << on << problem << offline << L{} << 0 << 0;
        QTest::newRow("failed, click that uploads: Idle")
            << "badpass click goodpass click" << 0 << 0 << on << offlineOk << offline << L{O} << 0 << 0;
        QTest::newRow("Idle after a failed offline run, click: Online")
            << "badpass click click goodpass click" << 1 << 120000 << off << onlineOk << a << L{A} << 0 << 0;
        QTest::newRow("no address: OFFLINE published as the address, a problem")
            << "nowan click" << 1 << 120000 << off << problem << offline << L{NoAddressRecord} << 0 << 0;
        // An offline run that fails while the friends read the online record: "Go Offline" still,
        // and the next click (or the close) publishes the offline record again.
        QTest::newRow("Online, click fails: still Go Offline")
            << "click badpass click" << 1 << 0 << off << problem << offline << L{A} << 0 << 0;
        QTest::newRow("Online, click fails, click works: Idle")
            << "click badpass click goodpass click" << 0 << 0 << on << offlineOk << offline << L{A, O} << 0 << 0;
        QTest::newRow("Online, click fails, close works: Idle")
            << "click badpass click goodpass close" << 0 << 0 << on << offlineOk << offline << L{A, O} << 0 << 0;
        QTest::newRow("Online, close: Idle") << "click close" << 0 << 0 << on << offlineOk << offline << L{A, O} << 0 << 0;
        QTest::newRow("failed, close: Idle") << "badpass click goodpass close" << 0 << 0 << on << offlineOk << offline << L{O} << 0 << 0;
        QTest::newRow("Idle, close: the offline record all the same")
            << "close" << 0 << 0 << on << offlineOk << offline << L{O} << 0 << 0;

        // Runs kept apart.
        QTest::newRow("click during a run: queued, online then offline")
            << "hold click click release" << 0 << 0 << on << offlineOk << offline << L{A, O} << 0 << 0;
        QTest::newRow("two clicks during a run: both queued")
            << "hold click click click release" << 1 << 120000 << off << onlineOk << a << L{A, O, A} << 0 << 0;
        QTest::newRow("tick during a run: dropped")
            << "hold click tick release" << 1 << 120000 << off << onlineOk << a << L{A} << 0 << 0;
        QTest::newRow("close during a run: waits for it, then offline")
            << "hold click close release" << 0 << 0 << on << offlineOk << offline << L{A, O} << 0 << 0;
        QTest::newRow("close during a run with a click queued: the click is dropped")
            << "hold click click close release" << 0 << 0 << on << offlineOk << offline << L{A, O} << 0 << 0;
        QTest::newRow("click during the close's publication: dropped")
            << "click hold close click release" << 0 << 0 << on << offlineOk << offline << L{A, O} << 0 << 0;
        QTest::newRow("close that gives up a run that does not end; its late answer is ignored")
            << "hold click giveup release" << 0 << 0 << on << offlineOk << offline << L{O} << 0 << 0;
        QTest::newRow("the fields are read when the file is written")
            << "hold click nick release" << 1 << 120000 << off << onlineOk << a
            << L{"Ip: 203.0.113.7:11676 NickName: Robert::\r\n"} << 0 << 0;

        // The presence file cannot be written: the run ends there, nothing is sent.
        QTest::newRow("online run, file cannot be written")
            << "badfile click" << 1 << 120000 << off << none << a << L{} << 1 << 0;
        QTest::newRow("offline run, file cannot be written")
            << "click badfile click" << 2 << 0 << off << onlineOk << offline << L{A} << 1 << 0;
        QTest::newRow("tick, file cannot be written: the tick's run does not count as ended")
            << "badfile tick" << 1 << 120000 << off << none << a << L{} << 1 << 0;
        QTest::newRow("file cannot be written, then a click runs again: offline")
            << "badfile click goodfile click" << 0 << 0 << on << offlineOk << offline << L{O} << 1 << 0;
    }

    void stateTable()
    {
        QFETCH(QString, steps);
        QFETCH(int, counter);
        QFETCH(int, interval);
        QFETCH(QString, caption);
        QFETCH(QString, status);
        QFETCH(QString, address);
        QFETCH(QList<QByteArray>, stored);
        QFETCH(int, errors);
        QFETCH(int, tickEnds);

        Rig rig;
        Publisher &p = *rig.p;
        for (const QString &step : steps.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
            if (step == QLatin1String("arm"))
                p.arm();
            else if (step == QLatin1String("click"))
                p.click();
            else if (step == QLatin1String("tick"))
                p.tick();
            else if (step == QLatin1String("close"))
                rig.close();
            else if (step == QLatin1String("giveup")) {
                rig.close(0);
                QVERIFY(QTest::qWaitFor([&]() { return rig.cancels == 1; }, 5000));
            }
            else if (step == QLatin1String("badpass"))
                rig.uploadsWork = false;
            else if (step == QLatin1String("goodpass"))
                rig.uploadsWork = true;
            else if (step == QLatin1String("nowan"))
                rig.discovered = "OFFLINE";
            else if (step == QLatin1String("hold"))
                rig.hold = true;
            else if (step == QLatin1String("release"))
                rig.release();
            else if (step == QLatin1String("badfile"))
                rig.fields.fileName = "Dangling.txt";
            else if (step == QLatin1String("goodfile"))
                rig.fields.fileName = "ZoziRuva.txt";
            else if (step == QLatin1String("nick"))
                rig.fields.nickname = "Robert";
            else
                QFAIL(qPrintable(QStringLiteral("unknown step ") + step));
            if (rig.hold) {
                // Nothing can end while the network waits.
                QVERIFY(p.running() || rig.held.empty());
            } else {
                QVERIFY(rig.settle());
            }
        }
        QVERIFY(rig.held.empty());
        QCOMPARE(p.counter(), counter);
        QCOMPARE(p.transmitterOn(), interval != 0);
        if (interval)
            QCOMPARE(p.transmitterIntervalMs(), interval);
        QCOMPARE(p.caption(), caption);
        QCOMPARE(p.status(), status);
        QCOMPARE(QString::fromStdString(p.address()), address);
        QCOMPARE(rig.stored, stored);
        QCOMPARE(rig.errors.size(), errors);
        for (const QString &error : rig.errors)
            QVERIFY2(error.startsWith(rig.unwritableWords), qPrintable(error));
        QCOMPARE(rig.tickEnds, tickEnds);
        QVERIFY(!p.running());
        // Every upload sent the file it had just written, under "Path" + "File Name".
        for (const UploadJob &job : rig.jobs) {
            QCOMPARE(job.remoteName, std::string("rozezizud/ZoziRuva.txt"));
            QCOMPARE(QString::fromStdString(job.localFile), rig.dir.filePath(QStringLiteral("ZoziRuva.txt")));
            QCOMPARE(job.password, std::string("s3cret"));
            QCOMPARE(job.port, 2121);
        }
        // Every upload that went through, but the close's, is told with the record it sent.
        if (!steps.contains(QLatin1String("close")) && !steps.contains(QLatin1String("giveup")))
            QCOMPARE(rig.succeeded, stored);
        if (steps.contains(QLatin1String("close")) || steps.contains(QLatin1String("giveup"))) {
            QVERIFY(rig.closed->has_value());
            QVERIFY(!rig.closed->value().has_value());
            QVERIFY(!p.closePublishes());
        }
        QCOMPARE(rig.cancels, steps.contains(QLatin1String("giveup")) ? 1 : 0);
    }

    // While a run is under way the status says so ("Publishing…", "Going offline…") and the
    // line under it what the run waits for; a timed re-publication keeps the status it found and
    // says it on that line only, unless nothing was published yet or a click waits behind it.
    // Each run ends on its own status, as before. `before` is done and settled; then the network
    // waits are held, `during` is done and the held answers are released one at a time; `seen`
    // is what the publisher told, "status | line", each change once.
    void statusWhileUnderWay_data()
    {
        QTest::addColumn<QString>("before");
        QTest::addColumn<QString>("during");
        QTest::addColumn<QStringList>("seen");
        const QString publishing = QStringLiteral("Publishing\u2026");
        const QString goingOffline = QString::fromUtf8(Publisher::GoingOffline);
        const QString onlineOk = QString::fromLatin1(Publisher::OnlineOk);
        const QString offlineOk = QString::fromLatin1(Publisher::OfflineOk);
        const QString problem = QString::fromLatin1(Publisher::Problem);
        const auto is = [](const QString &status, const QString &line) { return status + QStringLiteral(" | ") + line; };
        const QString finding = QStringLiteral("finding your public address");
        const QString again = QStringLiteral("publishing again: ");
        const QString uploadOnline = QStringLiteral("uploading your online record to 127.0.0.1:2121");
        const QString uploadOffline = QStringLiteral("uploading the offline record to 127.0.0.1:2121");
        const QString clickWaits = QStringLiteral("; your click runs after it");

        QTest::newRow("Go Online") << "" << "click"
                                   << QStringList{is(publishing, finding), is(publishing, uploadOnline), is(onlineOk, {})};
        QTest::newRow("Go Offline") << "click" << "click"
                                    << QStringList{is(goingOffline, uploadOffline), is(offlineOk, {})};
        QTest::newRow("timed re-publication: the status stays") << "click" << "tick"
            << QStringList{is(onlineOk, again + finding), is(onlineOk, again + uploadOnline), is(onlineOk, {})};
        QTest::newRow("timed re-publication after a failure: PROBLEM! stays") << "badpass click" << "tick"
            << QStringList{is(problem, again + finding), is(problem, again + uploadOnline),
                           is(problem, QStringLiteral("the upload failed"))};
        QTest::newRow("Auto Online's first publication shows") << "arm" << "tick"
            << QStringList{is(publishing, finding), is(publishing, uploadOnline), is(onlineOk, {})};
        QTest::newRow("no address found") << "nowan" << "click"
            << QStringList{is(publishing, finding), is(publishing, uploadOnline),
                           is(problem, QString::fromLatin1(Publisher::NoAddressReason))};
        QTest::newRow("a click queued behind a click")
            << "" << "click click"
            << QStringList{is(publishing, finding), is(publishing, finding + clickWaits),
                           is(publishing, uploadOnline + clickWaits), is(onlineOk, {}), is(goingOffline, uploadOffline),
                           is(offlineOk, {})};
        QTest::newRow("two clicks queued")
            << "" << "click click click"
            << QStringList{is(publishing, finding), is(publishing, finding + clickWaits),
                           is(publishing, finding + QStringLiteral("; your 2 clicks run after it")),
                           is(publishing, uploadOnline + QStringLiteral("; your 2 clicks run after it")),
                           is(onlineOk, {}), is(goingOffline, uploadOffline + clickWaits), is(offlineOk, {}),
                           is(publishing, finding), is(publishing, uploadOnline), is(onlineOk, {})};
        QTest::newRow("a click behind a timed re-publication shows it")
            << "click" << "tick click"
            << QStringList{is(onlineOk, again + finding), is(publishing, finding + clickWaits),
                           is(publishing, uploadOnline + clickWaits), is(onlineOk, {}), is(goingOffline, uploadOffline),
                           is(offlineOk, {})};
        QTest::newRow("the close behind a run")
            << "click" << "click close"
            << QStringList{is(goingOffline, uploadOffline),
                           is(goingOffline, QStringLiteral("waiting for the publication under way (at most 10 s), "
                                                           "then uploading the offline record")),
                           is(goingOffline, QString::fromLatin1(Publisher::CloseUploadsOfflineReason)),
                           is(offlineOk, {})};
        QTest::newRow("the close while online")
            << "click" << "close"
            << QStringList{is(goingOffline, QString::fromLatin1(Publisher::CloseUploadsReason)), is(offlineOk, {})};
        // Nothing was sent: the status before the run shows again.
        QTest::newRow("presence file cannot be written") << "badfile" << "click"
                                                         << QStringList{is(publishing, finding), is(QStringLiteral("None"), {})};
        QTest::newRow("presence file cannot be written after a failure") << "badpass click click badfile" << "click"
            << QStringList{is(publishing, finding), is(problem, QStringLiteral("the upload failed"))};
    }

    void statusWhileUnderWay()
    {
        QFETCH(QString, before);
        QFETCH(QString, during);
        QFETCH(QStringList, seen);
        Rig rig;
        Publisher &p = *rig.p;
        const auto step = [&](const QString &name) {
            if (name == QLatin1String("arm"))
                p.arm();
            else if (name == QLatin1String("click"))
                p.click();
            else if (name == QLatin1String("tick"))
                p.tick();
            else if (name == QLatin1String("close"))
                rig.close();
            else if (name == QLatin1String("badpass"))
                rig.uploadsWork = false;
            else if (name == QLatin1String("nowan"))
                rig.discovered = "OFFLINE";
            else if (name == QLatin1String("badfile"))
                rig.fields.fileName = "Dangling.txt";
            else
                QFAIL(qPrintable(QStringLiteral("unknown step ") + name));
        };
        for (const QString &name : before.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
            step(name);
            QVERIFY(rig.settle());
        }
        QStringList told;
        int repeated = 0; // signals that told nothing new
        QObject::connect(&p, &Publisher::statusChanged, [&]() {
            const QString now = p.status() + QStringLiteral(" | ") + p.statusDetail();
            if (told.isEmpty() || told.last() != now)
                told << now;
            else
                ++repeated;
        });
        rig.hold = true;
        for (const QString &name : during.split(QLatin1Char(' '), Qt::SkipEmptyParts))
            step(name);
        // One answer at a time; a queued click runs as the event loop turns.
        for (int turns = 0; (p.running() || !rig.held.empty()) && turns < 1000; ++turns) {
            QCoreApplication::processEvents();
            if (rig.held.empty())
                continue;
            const auto answer = rig.held.front();
            rig.held.pop_front();
            answer();
        }
        QVERIFY(!p.running());
        QVERIFY(!told.isEmpty());
        QCOMPARE(told, seen);
        // The window is told only when what it shows changes.
        QCOMPARE(repeated, 0);
        // What the status says at the end is what the publisher says with nothing under way.
        QCOMPARE(told.last(), p.status() + QStringLiteral(" | ") + p.statusDetail());
    }

    // The question about a server's key is what a run waits for while it is open.
    void statusWhileAskedAboutAKey()
    {
        std::function<void(bool)> answer;
        Rig rig([&](Publisher::Services &use) {
            use.upload = [](const UploadJob &job, std::function<void(const UploadResult &)> then) {
                UploadResult result;
                result.ok = !job.acceptedKey.empty();
                if (!result.ok) {
                    result.failure = TransferFailure::UnknownServerKey;
                    result.serverKey = ServerKey{"Ed25519 SSH host key (ssh-ed25519)", "SHA256:x", "not seen before", {}};
                }
                then(result);
            };
            use.confirmServerKey = [&](const UploadJob &, const ServerKey &, std::function<void(bool)> then) {
                answer = std::move(then);
            };
        });
        rig.fields.protocol = UploadProtocol::Sftp;
        rig.fields.port = 2222;
        Publisher &p = *rig.p;
        QStringList told;
        QObject::connect(&p, &Publisher::statusChanged, [&]() { told << p.status() + QStringLiteral(" | ") + p.statusDetail(); });
        p.click();
        QVERIFY(answer);
        QCOMPARE(p.status(), QStringLiteral("Publishing\u2026"));
        QCOMPARE(p.statusDetail(), QStringLiteral("waiting for your answer about the server's host key"));
        answer(true);
        QVERIFY(rig.settle());
        const QString publishing = QStringLiteral("Publishing\u2026");
        QCOMPARE(told, (QStringList{publishing + QStringLiteral(" | finding your public address"),
                                    publishing + QStringLiteral(" | uploading your online record to 127.0.0.1:2222"),
                                    publishing + QStringLiteral(" | waiting for your answer about the server's host key"),
                                    publishing + QStringLiteral(" | uploading your online record to 127.0.0.1:2222"),
                                    QString::fromLatin1(Publisher::OnlineOk) + QStringLiteral(" | ")}));
    }

    // The close's offline upload goes through but is not told: the window is going, and nothing
    // reads it back; the uploads before it are.
    void closeUploadIsNotTold()
    {
        Rig rig;
        Publisher &p = *rig.p;
        QList<bool> online;
        QObject::connect(&p, &Publisher::uploadSucceeded, [&](bool on, const std::string &) { online << on; });
        p.click();
        QVERIFY(rig.settle());
        p.click();
        QVERIFY(rig.settle());
        p.click();
        QVERIFY(rig.settle());
        rig.close();
        QVERIFY(QTest::qWaitFor([&]() { return rig.closed->has_value(); }, 5000));
        QCOMPARE(rig.stored, (QList<QByteArray>{OnlineRecord, OfflineRecord, OnlineRecord, OfflineRecord}));
        QCOMPARE(rig.succeeded, (QList<QByteArray>{OnlineRecord, OfflineRecord, OnlineRecord}));
        QCOMPARE(online, (QList<bool>{true, false, true}));
    }

    // The transmitter: each online run sets the interval afresh from "Transmit Every" (a new
    // value counts from the next online run), and the publisher says so even when it is the same.
    void transmitterFollowsTheOnlineRuns()
    {
        Rig rig;
        Publisher &p = *rig.p;
        int told = 0;
        QObject::connect(&p, &Publisher::transmitterChanged, [&]() { ++told; });
        p.arm();
        QCOMPARE(told, 1);
        QCOMPARE(p.transmitterIntervalMs(), Publisher::ArmedIntervalMs);
        rig.fields.transmitSeconds = 60;
        p.tick();
        QVERIFY(rig.settle());
        QCOMPARE(p.transmitterIntervalMs(), 60000);
        p.tick();
        QVERIFY(rig.settle());
        QCOMPARE(told, 3);
        rig.fields.transmitSeconds = 180;
        QCOMPARE(p.transmitterIntervalMs(), 60000);
        p.click(); // offline
        QVERIFY(rig.settle());
        QVERIFY(!p.transmitterOn());
        p.click(); // online again, with the new value
        QVERIFY(rig.settle());
        QCOMPARE(p.transmitterIntervalMs(), 180000);
    }

    // The close's own run reports the presence file's error to the close, not to the user
    // directly; the address reads OFFLINE by then, so the next close skips the publication.
    void closeWithAFileThatCannotBeWritten()
    {
        Rig rig;
        Publisher &p = *rig.p;
        p.click();
        QVERIFY(rig.settle());
        QVERIFY(p.closePublishes());
        rig.fields.fileName = "Dangling.txt";
        rig.close();
        QVERIFY(rig.settle());
        QVERIFY(rig.closed->has_value());
        QVERIFY(rig.closed->value().has_value());
        QVERIFY(rig.closed->value()->startsWith(rig.unwritableWords));
        QVERIFY(rig.errors.isEmpty());
        QVERIFY(!p.closePublishes());
        QCOMPARE(rig.stored.size(), 1);
    }

    // What the friends read decides the outcome: after an offline run that failed while they
    // read the online record, the line under "PROBLEM!" says they still see him online and the
    // close still publishes; an online run without an address put the offline record up, which
    // is a problem that says so, and the close has nothing to take back.
    void whatTheFriendsRead_data()
    {
        QTest::addColumn<QString>("steps");
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("detail");
        QTest::addColumn<bool>("onlineForFriends");
        QTest::addColumn<bool>("closePublishes");
        const QString problem = QString::fromLatin1(Publisher::Problem);
        const QString still = QStringLiteral("the upload failed") + QString::fromLatin1(Publisher::StillOnlineReason);
        QTest::newRow("online") << "click" << QString::fromLatin1(Publisher::OnlineOk) << "" << true << true;
        QTest::newRow("offline fails after online") << "click badpass click" << problem << still << true << true;
        QTest::newRow("offline fails twice") << "click badpass click click" << problem << still << true << true;
        QTest::newRow("offline fails, never online") << "badpass click click" << problem << "the upload failed"
                                                     << false << false;
        QTest::newRow("offline works") << "click click" << QString::fromLatin1(Publisher::OfflineOk) << "" << false
                                       << false;
        QTest::newRow("no address") << "nowan click" << problem << QString::fromLatin1(Publisher::NoAddressReason)
                                    << false << false;
        QTest::newRow("online, then no address") << "click nowan tick" << problem
                                                 << QString::fromLatin1(Publisher::NoAddressReason) << false << false;
        QTest::newRow("close fails after online") << "click badpass close" << problem << still << true << true;
        QTest::newRow("close cannot write the file") << "click badfile close" << QString::fromLatin1(Publisher::OnlineOk)
                                                     << "" << true << false;
        QTest::newRow("then a run clears that") << "click badfile close goodfile badpass click" << problem << still
                                                << true << true;
    }

    void whatTheFriendsRead()
    {
        QFETCH(QString, steps);
        QFETCH(QString, status);
        QFETCH(QString, detail);
        QFETCH(bool, onlineForFriends);
        QFETCH(bool, closePublishes);
        Rig rig;
        Publisher &p = *rig.p;
        for (const QString &step : steps.split(QLatin1Char(' '))) {
            if (step == QLatin1String("click"))
                p.click();
            else if (step == QLatin1String("tick"))
                p.tick();
            else if (step == QLatin1String("close"))
                rig.close();
            else if (step == QLatin1String("badpass"))
                rig.uploadsWork = false;
            else if (step == QLatin1String("nowan"))
                rig.discovered = "OFFLINE";
            else if (step == QLatin1String("badfile"))
                rig.fields.fileName = "Dangling.txt";
            else if (step == QLatin1String("goodfile"))
                rig.fields.fileName = "ZoziRuva.txt";
            QVERIFY(rig.settle());
        }
        QCOMPARE(p.status(), status);
        QCOMPARE(p.statusDetail(), detail);
        QCOMPARE(p.onlineForFriends(), onlineForFriends);
        QCOMPARE(p.closePublishes(), closePublishes);
    }

    // The activation's address shows, unless a run has started since it was asked for: the
    // close's OFFLINE is never overwritten by a late answer.
    void activationAddress()
    {
        Rig rig;
        Publisher &p = *rig.p;
        bool continued = false;
        p.refreshAddress([&]() { continued = true; });
        QVERIFY(continued);
        QCOMPARE(p.address(), Address);

        rig.hold = true;
        bool late = false;
        p.refreshAddress([&]() { late = true; });
        rig.hold = false;
        rig.close();
        QVERIFY(rig.settle());
        QCOMPARE(p.address(), std::string("OFFLINE"));
        rig.release();
        QVERIFY(late);
        QCOMPARE(p.address(), std::string("OFFLINE"));
    }

    // An online run asks the router and the address services at once, and composes the record
    // once both have answered, with the port the router granted; a router that does not answer
    // within the run's wait is not waited for. An offline run removes the forwarding.
    void routerAnswer_data()
    {
        QTest::addColumn<QString>("when");
        QTest::addColumn<QByteArray>("record");
        QTest::newRow("the router answers first") << "first" << QByteArray("Ip: 203.0.113.7:40000 NickName: Bob::\r\n");
        QTest::newRow("the router answers after the address")
            << "after" << QByteArray("Ip: 203.0.113.7:40000 NickName: Bob::\r\n");
        QTest::newRow("the router does not answer in time") << "never" << OnlineRecord;
    }

    void routerAnswer()
    {
        QFETCH(QString, when);
        QFETCH(QByteArray, record);
        std::function<void()> answerRouter;
        bool routerAnswered = false;
        int askedPort = 0;
        int closes = 0;
        QList<QPair<std::string, int>> reached;
        Rig rig([&](Publisher::Services &use) {
            use.openPort = [&](int port, std::function<void()> answered) {
                askedPort = port;
                answerRouter = [&routerAnswered, answered]() {
                    routerAnswered = true;
                    answered();
                };
                if (when == QLatin1String("first"))
                    answerRouter();
            };
            // What a mapping in place would make of it: the granted port, once the router has
            // answered.
            use.reach = [&](const std::string &discovered, int port) {
                reached.append({discovered, port});
                return std::make_pair(discovered, routerAnswered ? 40000 : port);
            };
            use.closePort = [&]() { ++closes; };
        });
        rig.p->setRouterWait(300);
        rig.hold = when == QLatin1String("after");
        rig.p->click();
        QCOMPARE(askedPort, 11676);
        if (when == QLatin1String("after")) {
            // The address is in; the router is not: nothing is written or sent yet.
            rig.hold = false;
            auto discovered = rig.held.front();
            rig.held.pop_front();
            discovered();
            QTest::qWait(50);
            QVERIFY(rig.jobs.isEmpty());
            QVERIFY(reached.isEmpty());
            // The line under the status says what is left to wait for, and for how long at most.
            QCOMPARE(rig.p->status(), QStringLiteral("Publishing\u2026"));
            QCOMPARE(rig.p->statusDetail(), QStringLiteral("waiting for your router to forward port 11676 (at most 1 s)"));
            answerRouter();
        }
        QVERIFY(rig.settle());
        QCOMPARE(rig.stored, QList<QByteArray>{record});
        QCOMPARE(reached.size(), 1);
        QCOMPARE(reached.first().first, Address);
        QCOMPARE(reached.first().second, 11676);
        QCOMPARE(closes, 0);
        // A late answer changes nothing of the run that gave up on it.
        if (answerRouter && !routerAnswered)
            answerRouter();
        QCOMPARE(rig.stored.size(), 1);

        rig.p->click();
        QVERIFY(rig.settle());
        QCOMPARE(closes, 1);
        QCOMPARE(rig.stored.last(), OfflineRecord);
    }

    // The presence file is a bare name in the working directory: anything else is refused, and
    // the run writes and sends nothing.
    void fileNameRule_data()
    {
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<bool>("refused");
        QTest::newRow("the default") << QByteArray("ZoziRuva.txt") << false;
        QTest::newRow("dots inside a name") << QByteArray("a..b.txt") << false;
        QTest::newRow("blanks and letters beyond ASCII") << QByteArray("my presence \xe9.txt") << false;
        QTest::newRow("parent folder") << QByteArray("../escape.txt") << true;
        QTest::newRow("absolute") << QByteArray("/tmp/escape.txt") << true;
        QTest::newRow("a folder") << QByteArray("rozezizud/ZoziRuva.txt") << true;
        QTest::newRow("backslash") << QByteArray("..\\escape.txt") << true;
        QTest::newRow("dot dot") << QByteArray("..") << true;
        QTest::newRow("dot") << QByteArray(".") << true;
        QTest::newRow("NUL inside") << QByteArray("Zozi\0/x", 7) << true;
        QTest::newRow("the friends list") << QByteArray("SitesList.txt") << true;
        QTest::newRow("the friends list, other case") << QByteArray("siteslist.TXT") << true;
        QTest::newRow("the settings") << QByteArray("settings.ini") << true;
        QTest::newRow("the password key") << QByteArray("password.key") << true;
    }

    void fileNameRule()
    {
        QFETCH(QByteArray, name);
        QFETCH(bool, refused);
        const std::string text = name.toStdString();
        const auto refusal = Presence::refusedFileName(text);
        QCOMPARE(refusal.has_value(), refused);
        if (!refused)
            return;
        QVERIFY(QString::fromStdString(*refusal).contains(QLatin1String("File Name")));

        Rig rig;
        // A file of the program's own with that name is left alone.
        writeFile(rig.dir.filePath(QStringLiteral("SitesList.txt")), "http://friend/\r\n");
        rig.fields.fileName = text;
        rig.p->click();
        QVERIFY(rig.settle());
        QCOMPARE(rig.errors, QStringList{QString::fromLocal8Bit(refusal->c_str())});
        QVERIFY(rig.jobs.isEmpty());
        QCOMPARE(readFile(rig.dir.filePath(QStringLiteral("SitesList.txt"))), QByteArray("http://friend/\r\n"));
        QCOMPARE(QDir(rig.dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System),
                 QStringList({QStringLiteral("Dangling.txt"), QStringLiteral("SitesList.txt")}));
        QCOMPARE(rig.p->counter(), 1);
        QCOMPARE(rig.p->status(), QStringLiteral("None"));
    }
};

QTEST_GUILESS_MAIN(TestPublisherStates)
#include "tst_publisherstates.moc"
