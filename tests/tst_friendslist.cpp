// The friends list without a window: what a fetch does to a row, rows found by id after removals,
// the columns a view shows, and the list file that is never written when it was not read whole.

#include "NetworkSupport.h"
#include "TestSupport.h"

#include "platform/FileError.h"
#include "presence/FriendFreshness.h"
#include "presence/FriendTips.h"
#include "presence/FriendsFile.h"
#include "presence/FriendsList.h"

#include <QAbstractItemModelTester>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QIcon>
#include <QPalette>
#include <QSet>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <cstring>
#include <limits>
#include <unistd.h>

using namespace TestSupport;

namespace {

// A fetch that brought no page. Only the error text is set, so the list has to take its reason
// from there, and there is no Date to read a server clock from.
HttpResult failure(const char *why)
{
    HttpResult result;
    result.error = why;
    return result;
}

// A failed fetch as the client reports it: its kind, its reason, and the reply's status.
HttpResult failed(TransferFailure kind, const char *reason, long status = 0)
{
    HttpResult result;
    result.status = status;
    result.error = reason;
    result.failure = kind;
    result.reason = reason;
    return result;
}

// Turns a text field of the list into the type of the data columns, so that QCOMPARE can compare
// the two and print both.
QByteArray bytes(const std::string &text) { return QByteArray::fromStdString(text); }

// A page as a server sends it at `serverNow` by its own clock, last modified `age` seconds
// before that (NoLastModified: without the header).
constexpr qint64 NoLastModified = std::numeric_limits<qint64>::min();
HttpResult dated(const QByteArray &body, qint64 serverNow, qint64 age)
{
    HttpResult result = servedPage(body);
    result.date = std::chrono::sys_seconds(std::chrono::seconds(serverNow));
    // An age may be negative: -30 puts Last-Modified 30 s after Date. That is why the mark for a
    // left-out header is the smallest qint64 and not -1.
    if (age != NoLastModified)
        result.lastModified = std::chrono::sys_seconds(std::chrono::seconds(serverNow - age));
    return result;
}

const QByteArray Online = "Ip: 10.0.0.5:11676 NickName: ann::\r\n";
const QByteArray Offline = "Ip: OFFLINE:11676 NickName: ann::\r\n";
const QString StaleWords = QStringLiteral(
    "stale: no new record for %1;\n"
    "the friend's program stopped publishing without going offline\n"
    "(a crash, a lost connection), so the address may no longer answer");
// The same of a row that cannot be read.
const QString StaleFailingWords = QStringLiteral(
    "stale: no new record for %1, as the reads fail;\n"
    "the address last read may no longer answer");
const QString NoFile = QStringLiteral(
    "cannot read: the web server has no file at this address: not published there yet, or the address is wrong");
const QString NoAnswer = QStringLiteral("cannot read: the web server does not answer");

// The list takes file names as bytes in the file system's encoding, so a QString path is encoded
// before it is handed over.
std::string fileName(const QString &path) { return QFile::encodeName(path).toStdString(); }

// Each row as "Site|Nickname|Status", as the view shows it.
QStringList shown(const FriendsList &list)
{
    QStringList rows;
    for (int r = 0; r < list.rowCount(); ++r) {
        QStringList columns;
        for (int c = 0; c < list.columnCount(); ++c)
            columns << list.index(r, c).data().toString();
        rows << columns.join(QLatin1Char('|'));
    }
    return rows;
}

} // namespace

// HttpResult travels through the test table as a column type, alone and inside a QList, so Qt's
// meta-type system has to know it.
Q_DECLARE_METATYPE(HttpResult)

class TestFriendsList : public QObject
{
    Q_OBJECT

private slots:
    // A fetch against a row loaded from the file ("?" and "?"), a row that shows what was read
    // last, and a row just added by the Add Site dialog (empty columns).
    void rowRules_data()
    {
        QTest::addColumn<HttpResult>("fetch");
        QTest::addColumn<bool>("answered");
        QTest::addColumn<QByteArray>("nickname"); // "=" keeps what the row showed
        QTest::addColumn<QByteArray>("status");
        QTest::newRow("presence record") << servedPage("Ip: 10.0.0.5:11676 NickName: ann::\r\n") << true
                                         << QByteArray("ann") << QByteArray("10.0.0.5:11676");
        QTest::newRow("offline record") << servedPage("Ip: OFFLINE:11676 NickName: ann::\r\n") << true
                                        << QByteArray("ann") << QByteArray("OFFLINE:11676");
        QTest::newRow("failed fetch") << failure("404 Not Found") << false << QByteArray("=")
                                      << QByteArray("=");
        QTest::newRow("body exactly ERROR") << servedPage("ERROR") << false << QByteArray("=") << QByteArray("=");
        // The two characters after the word make this an ordinary page. It counts as answered, and
        // since it holds no markers both columns go blank.
        QTest::newRow("ERROR is compared whole") << servedPage("ERROR\r\n") << true << QByteArray() << QByteArray();
        QTest::newRow("and case-sensitively") << servedPage("error") << true << QByteArray() << QByteArray();
        QTest::newRow("empty body blanks both") << servedPage("") << true << QByteArray() << QByteArray();
        QTest::newRow("page without markers blanks both")
            << servedPage("<html>Welcome to your new web host</html>") << true << QByteArray() << QByteArray();
        // Nothing follows the nickname marker, so the nickname is blank, while the address before
        // it is still taken. The next row is the opposite case.
        QTest::newRow("only the address") << servedPage("Ip: 1.2.3.4:5 NickName:") << true << QByteArray()
                                          << QByteArray("1.2.3.4:5");
        QTest::newRow("only the nickname") << servedPage("NickName: bo::") << true << QByteArray("bo")
                                           << QByteArray();
    }

    // Applies one fetch to three rows with different pasts. An answered fetch must leave all three
    // with the same columns; a failed one must leave each as it was, which is why "=" is resolved
    // per row below.
    void rowRules()
    {
        QFETCH(HttpResult, fetch);
        QFETCH(bool, answered);
        QFETCH(QByteArray, nickname);
        QFETCH(QByteArray, status);
        const bool keeps = nickname == "=";
        FriendsList list;
        // The tester listens to the model's signals and checks its consistency after each change,
        // so a wrong row count or a missing begin/end call fails this test too.
        QAbstractItemModelTester tester(&list, QAbstractItemModelTester::FailureReportingMode::QtTest);
        const auto loaded = list.append("http://a/", "?", "?");
        const auto readBefore = list.append("http://b/", "old", "192.0.2.1:2000");
        const auto added = list.append("http://c/", "", "");
        // These are copies, not references into the list: they must hold the old values after the
        // fetches have changed the rows.
        std::vector<Friend> before;
        for (int row = 0; row < 3; ++row)
            before.push_back(list.at(row));
        // Created after the appends and before the fetches, so that it records only what the
        // fetches cause.
        QSignalSpy changed(&list, &QAbstractItemModel::dataChanged);

        QVERIFY(list.applyRefresh(loaded, fetch));
        QVERIFY(list.applyRefresh(readBefore, fetch));
        QVERIFY(list.applyAdded(added, fetch));

        QCOMPARE(bytes(list.at(0).nickname), keeps ? QByteArray("?") : nickname);
        QCOMPARE(bytes(list.at(0).status), keeps ? QByteArray("?") : status);
        QCOMPARE(bytes(list.at(1).nickname), keeps ? QByteArray("old") : nickname);
        QCOMPARE(bytes(list.at(1).status), keeps ? QByteArray("192.0.2.1:2000") : status);
        // The dialog's own fetch is not tested for "ERROR": its row takes what the page holds,
        // and after a failure that is nothing.
        QCOMPARE(bytes(list.at(2).nickname), keeps ? QByteArray() : nickname);
        QCOMPARE(bytes(list.at(2).status), keeps ? QByteArray() : status);
        // A view hears once of each row whose columns or mark changed, with the roles that
        // changed, and of no other row.
        QSet<int> told;
        for (const auto &signal : changed) {
            const int row = signal.at(0).toModelIndex().row();
            // A second signal for the same row would mean that the columns and the mark were
            // announced separately.
            QVERIFY(!told.contains(row));
            told.insert(row);
            const auto roles = signal.at(2).value<QList<int>>();
            const Friend &was = before[static_cast<size_t>(row)], &is = list.at(row);
            // Checked in both directions: a role must be named if its data changed and must not be
            // named if it did not. A row whose record turned up with the same texts but a new mark
            // names only the decoration.
            QCOMPARE(roles.contains(Qt::DisplayRole), was.nickname != is.nickname || was.status != is.status);
            QCOMPARE(roles.contains(Qt::DecorationRole), was.mark != is.mark);
        }
        // The loop above sees only rows that were announced. This one also catches a row that
        // changed without a signal.
        for (int row = 0; row < 3; ++row) {
            const Friend &was = before[static_cast<size_t>(row)], &is = list.at(row);
            QCOMPARE(told.contains(row), was.nickname != is.nickname || was.status != is.status || was.mark != is.mark);
        }
        // The same answers again change nothing a view shows: it hears nothing.
        changed.clear();
        QVERIFY(list.applyRefresh(loaded, fetch));
        QVERIFY(list.applyRefresh(readBefore, fetch));
        QVERIFY(list.applyAdded(added, fetch));
        QCOMPARE(changed.size(), 0);

        for (int row = 0; row < 3; ++row) {
            const Friend &f = list.at(row);
            // This holds for the added row as well: a body of exactly "ERROR" counts there as a
            // failed fetch, although the row went through applyAdded.
            QCOMPARE(f.lastOutcome, answered ? Friend::Outcome::Answered : Friend::Outcome::Failed);
            QCOMPARE(f.lastAnswered.isValid(), answered);
            // A reason is present exactly when the last fetch failed, so an answer has to clear
            // it.
            QCOMPARE(f.lastReason.empty(), answered);
        }
        QCOMPARE(bytes(list.at(0).site), QByteArray("http://a/"));
    }

    // What a row tells of its friend (the mark, its words, the tooltip, the greying) from the
    // record's Last-Modified, read on the server's clock and moved onto ours, from the time since
    // it was read, and from its last fetch: a row whose last fetch failed cannot be read, whatever
    // it read before, and says why first; the record it keeps may still grow stale. The list's
    // limit is the default 10 min.
    void freshness_data()
    {
        QTest::addColumn<QList<HttpResult>>("fetches"); // the last one now, the others at their Date
        QTest::addColumn<int>("mark");
        QTest::addColumn<bool>("stale"); // greyed
        QTest::addColumn<QString>("why"); // the tooltip's first line, before the address
        QTest::addColumn<QStringList>("tip"); // the freshness lines after the address
        const qint64 t = 1800000000; // our clock at the last fetch
        using L = QList<HttpResult>;
        auto mark = [](Friend::Mark m) { return int(m); };
        const HttpResult notFound = failed(TransferFailure::HttpStatus, "404 Not Found", 404);
        const HttpResult silent = failed(TransferFailure::NoAnswer, "no answer within 4 s");
        QTest::newRow("published 2 min ago") << L{dated(Online, t, 120)}
                                             << mark(Friend::Mark::Callable) << false << QString()
                                             << QStringList{"online", "published 2 min ago"};
        QTest::newRow("server clock an hour ahead")
            << L{dated(Online, t + 3600, 120)} << mark(Friend::Mark::Callable) << false << QString()
            << QStringList{"online", "published 2 min ago"};
        QTest::newRow("server clock a day behind")
            << L{dated(Online, t - 86400, 40)} << mark(Friend::Mark::Callable) << false << QString()
            << QStringList{"online", "published 40 s ago"};
        QTest::newRow("just within the limit") << L{dated(Online, t, 600)}
                                               << mark(Friend::Mark::Callable) << false << QString()
                                               << QStringList{"online", "published 10 min ago"};
        QTest::newRow("just beyond it") << L{dated(Online, t, 601)} << mark(Friend::Mark::Stale) << true << QString()
                                        << QStringList{StaleWords.arg("10 min"), "published 10 min ago"};
        QTest::newRow("an hour old") << L{dated(Online, t, 3600)} << mark(Friend::Mark::Stale) << true << QString()
                                     << QStringList{StaleWords.arg("1 h"), "published 1 h ago"};
        QTest::newRow("an offline record is never stale")
            << L{dated(Offline, t, 3 * 86400)} << mark(Friend::Mark::Offline) << false << QString()
            << QStringList{"offline", "published 3 days ago"};
        QTest::newRow("no Last-Modified: as fresh as the last read")
            << L{dated(Online, t, NoLastModified)} << mark(Friend::Mark::Callable) << false << QString()
            << QStringList{"online"};
        QTest::newRow("Last-Modified after the server's Date")
            << L{dated(Online, t, -30)} << mark(Friend::Mark::Callable) << false << QString()
            << QStringList{"online", "published 0 s ago"};
        // A page that is read but holds no record is a read: the row is blanked, offline, and
        // says why; it is no failure.
        QTest::newRow("a page without a record")
            << L{dated("<html>Welcome to your new web host</html>", t, 60)} << mark(Friend::Mark::Offline) << false
            << QString()
            << QStringList{"offline: the page read holds no presence record", "(no line \"Ip: ... NickName: ...::\")",
                           "published 1 min ago"};
        QTest::newRow("a record without an address is offline, not empty")
            << L{dated("NickName: bo::", t, NoLastModified)} << mark(Friend::Mark::Offline) << false << QString()
            << QStringList{"offline"};
        // The last fetch failed.
        QTest::newRow("never read") << L{notFound} << mark(Friend::Mark::CannotRead) << false << NoFile
                                    << QStringList{};
        QTest::newRow("online, then a read fails")
            << L{dated(Online, t - 60, 30), silent} << mark(Friend::Mark::CannotRead) << false << NoAnswer
            << QStringList{"last record read: online", "published 1 min ago"};
        QTest::newRow("offline, then a read fails")
            << L{dated(Offline, t - 3600, 30), notFound} << mark(Friend::Mark::CannotRead) << false << NoFile
            << QStringList{"last record read: offline", "published 1 h ago"};
        QTest::newRow("fresh when read, not read since")
            << L{dated(Online, t - 600, 30), silent} << mark(Friend::Mark::CannotRead) << true << NoAnswer
            << QStringList{StaleFailingWords.arg("10 min"), "published 10 min ago"};
        QTest::newRow("no Last-Modified, not read again for 11 min")
            << L{dated(Online, t - 660, NoLastModified), notFound} << mark(Friend::Mark::CannotRead) << true << NoFile
            << QStringList{StaleFailingWords.arg("11 min")};
        QTest::newRow("reads fail, the last record grows old")
            << L{dated(Online, t - 900, 60), silent} << mark(Friend::Mark::CannotRead) << true << NoAnswer
            << QStringList{StaleFailingWords.arg("16 min"), "published 16 min ago"};
        QTest::newRow("a page that reads only ERROR keeps the publication time")
            << L{dated(Online, t - 60, 60), servedPage("ERROR")} << mark(Friend::Mark::CannotRead) << false
            << QStringLiteral("cannot read: the page holds only the word \"ERROR\", not a presence record")
            << QStringList{"last record read: online", "published 2 min ago"};
        QTest::newRow("read again after failing")
            << L{notFound, dated(Online, t, 10)} << mark(Friend::Mark::Callable) << false << QString()
            << QStringList{"online", "published 10 s ago"};
        QTest::newRow("a stale record read again after failing")
            << L{dated(Online, t - 60, 60), notFound, dated(Online, t, 3600)} << mark(Friend::Mark::Stale) << true
            << QString() << QStringList{StaleWords.arg("1 h"), "published 1 h ago"};
    }

    void freshness()
    {
        QFETCH(QList<HttpResult>, fetches);
        QFETCH(int, mark);
        QFETCH(bool, stale);
        QFETCH(QString, why);
        QFETCH(QStringList, tip);
        const qint64 t = 1800000000;
        QDateTime now;
        FriendsList list;
        QAbstractItemModelTester tester(&list, QAbstractItemModelTester::FailureReportingMode::QtTest);
        list.setClock([&]() { return now; });
        const auto id = list.append("http://a/", "?", "?");
        for (qsizetype i = 0; i < fetches.size(); ++i) {
            const HttpResult &fetch = fetches[i];
            const bool last = i + 1 == fetches.size();
            now = QDateTime::fromSecsSinceEpoch(last || !fetch.date ? t : fetch.date->time_since_epoch().count(), Qt::UTC);
            list.applyRefresh(id, fetch);
        }
        const Friend::Mark expected = Friend::Mark(mark);
        QCOMPARE(int(FriendFreshness::markAt(list.at(0), now, list.staleAfter())), mark);
        QCOMPARE(int(list.at(0).mark), mark);
        QCOMPARE(list.at(0).stale, stale);
        QCOMPARE(FriendFreshness::staleAt(list.at(0), now, list.staleAfter()), stale);
        // Why it cannot be read comes first, then the full address, then the freshness lines,
        // then how the last fetch went.
        const QStringList first = why.isEmpty() ? QStringList{} : QStringList{why};
        QCOMPARE(list.index(0, 0).data(Qt::ToolTipRole).toString(),
                 (first + QStringList{"http://a/"} + tip + FriendTips::toolTipLines(list.at(0), now)).join(QLatin1Char('\n')));
        QCOMPARE(FriendTips::cannotReadLine(list.at(0)), why);
        // A screen reader hears the state after the nickname (and that the record a row that
        // cannot be read keeps is stale), and in every cell why it cannot be read.
        const QString nickname = list.at(0).nickname == "?" ? QString("?, ")
                               : list.at(0).nickname.empty() ? QString() : QString::fromStdString(list.at(0).nickname + ", ");
        const QString greyed = expected == Friend::Mark::CannotRead && stale ? QStringLiteral(", stale") : QString();
        QCOMPARE(list.index(0, FriendsList::NicknameColumn).data(Qt::AccessibleTextRole).toString(),
                 nickname + FriendTips::markWords(expected) + greyed);
        for (int column = 0; column < FriendsList::ColumnCount; ++column) {
            const QString description = list.index(0, column).data(Qt::AccessibleDescriptionRole).toString();
            QCOMPARE(description, why.isEmpty() ? QString() : why + " (" + QString::fromStdString(list.at(0).lastReason) + ")");
            QCOMPARE(list.index(0, column).data(Qt::ForegroundRole).isValid(), stale);
        }
        // The mark is in the Nickname column only, a picture of its own for each state.
        QVERIFY(!list.index(0, FriendsList::SiteColumn).data(Qt::DecorationRole).isValid());
        const QIcon icon = list.index(0, FriendsList::NicknameColumn).data(Qt::DecorationRole).value<QIcon>();
        QVERIFY(!icon.isNull());
        // The columns' texts stay as they are.
        QCOMPARE(list.index(0, FriendsList::StatusColumn).data().toString(),
                 QString::fromStdString(list.at(0).status));
    }

    // A stale row is greyed as the palette greys text out of use, and so is a row that cannot be
    // read whose last record is as old; the five marks differ.
    void staleRowIsGreyed()
    {
        QDateTime now = QDateTime::fromSecsSinceEpoch(1800000000, Qt::UTC);
        FriendsList list;
        list.setClock([&]() { return now; });
        const auto fresh = list.append("http://a/", "?", "?");
        const auto stale = list.append("http://b/", "?", "?");
        const auto offline = list.append("http://c/", "?", "?");
        list.append("http://d/", "?", "?");
        const auto failing = list.append("http://e/", "?", "?");
        const auto failingOld = list.append("http://f/", "?", "?");
        list.applyRefresh(fresh, dated(Online, now.toSecsSinceEpoch(), 10));
        list.applyRefresh(stale, dated(Online, now.toSecsSinceEpoch(), 3600));
        list.applyRefresh(offline, dated(Offline, now.toSecsSinceEpoch(), 10));
        list.applyRefresh(failing, failed(TransferFailure::Refused, "connection refused by 127.0.0.1:9"));
        list.applyRefresh(failingOld, dated(Online, now.toSecsSinceEpoch(), 3600));
        list.applyRefresh(failingOld, failed(TransferFailure::Refused, "connection refused by 127.0.0.1:9"));
        const QBrush grey = QGuiApplication::palette().brush(QPalette::Disabled, QPalette::Text);
        for (int column = 0; column < FriendsList::ColumnCount; ++column) {
            for (int row : {1, 5})
                QCOMPARE(list.index(row, column).data(Qt::ForegroundRole).value<QBrush>(), grey);
            for (int row : {0, 2, 3, 4})
                QVERIFY(!list.index(row, column).data(Qt::ForegroundRole).isValid());
        }
        QCOMPARE(list.at(5).mark, Friend::Mark::CannotRead);
        QSet<QByteArray> images;
        for (int row = 0; row < 5; ++row) {
            const QImage image = list.index(row, FriendsList::NicknameColumn).data(Qt::DecorationRole)
                                     .value<QIcon>().pixmap(16).toImage();
            QVERIFY(!image.isNull());
            images << QByteArray(reinterpret_cast<const char *>(image.constBits()), image.sizeInBytes());
        }
        QCOMPARE(images.size(), 5);
    }

    // A new limit judges every row again, and a view hears of each row whose state changed.
    void limitChangeJudgesAgain()
    {
        QDateTime now = QDateTime::fromSecsSinceEpoch(1800000000, Qt::UTC);
        FriendsList list;
        QAbstractItemModelTester tester(&list, QAbstractItemModelTester::FailureReportingMode::QtTest);
        list.setClock([&]() { return now; });
        const auto a = list.append("http://a/", "?", "?");
        const auto b = list.append("http://b/", "?", "?");
        // The ages are 300 s and 30 s: both are within the default 600 s, and only the first is
        // beyond the new limit of 120 s set below.
        list.applyRefresh(a, dated(Online, now.toSecsSinceEpoch(), 300));
        list.applyRefresh(b, dated(Online, now.toSecsSinceEpoch(), 30));
        QCOMPARE(list.at(0).mark, Friend::Mark::Callable);
        QSignalSpy changed(&list, &QAbstractItemModel::dataChanged);
        // No fetch and no clock change happens here, so the new mark can only come from judging
        // the stored times again.
        list.setStaleAfter(120);
        QCOMPARE(list.at(0).mark, Friend::Mark::Stale);
        QCOMPARE(list.at(1).mark, Friend::Mark::Callable);
        // The second row keeps its mark and must not be announced.
        QCOMPARE(changed.size(), 1);
        QCOMPARE(changed.first().at(0).toModelIndex().row(), 0);
        QVERIFY(changed.first().at(2).value<QList<int>>().contains(Qt::DecorationRole));
    }

    // A row the receive pass did not fetch is judged again by the time alone: a callable row
    // whose record has grown too old turns stale and a view hears of it; no other state moves.
    void judgedAgainWithoutAFetch()
    {
        QDateTime now = QDateTime::fromSecsSinceEpoch(1800000000, Qt::UTC);
        FriendsList list;
        QAbstractItemModelTester tester(&list, QAbstractItemModelTester::FailureReportingMode::QtTest);
        list.setClock([&]() { return now; });
        const auto online = list.append("http://a/", "?", "?");
        const auto offline = list.append("http://b/", "?", "?");
        const auto never = list.append("http://c/", "?", "?");
        const auto failing = list.append("http://d/", "?", "?");
        const auto neverRead = list.append("http://e/", "?", "?");
        const auto ids = {online, offline, never, failing, neverRead};
        list.applyRefresh(online, dated(Online, now.toSecsSinceEpoch(), 30));
        list.applyRefresh(offline, dated(Offline, now.toSecsSinceEpoch(), 30));
        list.applyRefresh(failing, dated(Online, now.toSecsSinceEpoch(), 30));
        list.applyRefresh(failing, failed(TransferFailure::NoAnswer, "no answer within 4 s"));
        list.applyRefresh(neverRead, failed(TransferFailure::NoAnswer, "no answer within 4 s"));
        QSignalSpy changed(&list, &QAbstractItemModel::dataChanged);
        for (const auto id : ids)
            list.judgeAgain(id);
        QCOMPARE(changed.size(), 0);
        now = now.addSecs(FriendsList::DefaultStaleAfterSeconds);
        for (const auto id : ids)
            list.judgeAgain(id);
        QCOMPARE(list.at(0).mark, Friend::Mark::Stale);
        QCOMPARE(list.at(1).mark, Friend::Mark::Offline);
        QCOMPARE(list.at(2).mark, Friend::Mark::NeverRead);
        // A row that cannot be read keeps its mark; the record it keeps has grown stale.
        QCOMPARE(list.at(3).mark, Friend::Mark::CannotRead);
        QVERIFY(list.at(3).stale);
        QCOMPARE(list.at(4).mark, Friend::Mark::CannotRead);
        QVERIFY(!list.at(4).stale);
        list.judgeAgain(neverRead + 1000); // no such row
        QCOMPARE(changed.size(), 2);
        QCOMPARE(changed.at(0).at(0).toModelIndex().row(), 0);
        QVERIFY(changed.at(0).at(2).value<QList<int>>().contains(Qt::DecorationRole));
        QCOMPARE(changed.at(1).at(0).toModelIndex().row(), 3);
        QVERIFY(changed.at(1).at(2).value<QList<int>>().contains(Qt::ForegroundRole));
        QVERIFY(changed.at(1).at(2).value<QList<int>>().contains(Qt::AccessibleTextRole));
        // Once judged stale, time changes nothing more.
        changed.clear();
        now = now.addSecs(3600);
        for (const auto id : ids)
            list.judgeAgain(id);
        QCOMPARE(changed.size(), 0);
    }

    // The failures in a row are counted until a page is read; the next try the receive pass set
    // shows in the tooltip until the next fetch, whatever it gives.
    void failuresInARow()
    {
        FriendsList list;
        const auto id = list.append("http://a/", "?", "?");
        const QDateTime next = QDateTime::currentDateTimeUtc().addSecs(20);
        const QString nextLine = QStringLiteral("failed %1: next try after ") + FriendTips::clockText(next, list.now())
            + QStringLiteral(" (waits 20 s)");
        auto lastLine = [&]() { return FriendTips::toolTipLines(list.at(0), list.now()).last(); };
        list.applyRefresh(id, failure("connection refused"));
        QCOMPARE(list.at(0).failuresInARow, 1);
        QVERIFY(!list.at(0).nextTry.isValid());
        QCOMPARE(FriendTips::toolTipLines(list.at(0), list.now()).size(), 1);
        QVERIFY(list.setNextTry(id, next, 20000));
        QCOMPARE(lastLine(), nextLine.arg(QStringLiteral("once")));
        list.applyRefresh(id, failure("connection refused"));
        QVERIFY(!list.at(0).nextTry.isValid());
        list.applyAdded(id, failure("connection refused"));
        QCOMPARE(list.at(0).failuresInARow, 3);
        list.setNextTry(id, next, 20000);
        QCOMPARE(lastLine(), nextLine.arg(QStringLiteral("3 times in a row")));
        // A page that reads only "ERROR" is a failure too; any other page ends the count.
        list.applyRefresh(id, servedPage("ERROR"));
        QCOMPARE(list.at(0).failuresInARow, 4);
        list.setNextTry(id, next, 20000);
        list.applyRefresh(id, servedPage("Ip: 1.2.3.4:5 NickName: x::"));
        QCOMPARE(list.at(0).failuresInARow, 0);
        QVERIFY(!list.at(0).nextTry.isValid());
        QCOMPARE(list.at(0).waitMs, qint64(0));
        QVERIFY(lastLine().startsWith(QStringLiteral("read at ")));
        QVERIFY(!list.setNextTry(id + 1, next, 20000));
    }

    // The spans are cut down to whole units, never rounded up: 3599 s is 59 min. Hours run on
    // until two full days are reached, so 172799 s is still "47 h". A negative span counts as
    // zero.
    void spanText_data()
    {
        QTest::addColumn<qint64>("seconds");
        QTest::addColumn<QString>("text");
        QTest::newRow("0") << qint64(0) << "0 s";
        QTest::newRow("59") << qint64(59) << "59 s";
        QTest::newRow("60") << qint64(60) << "1 min";
        QTest::newRow("3599") << qint64(3599) << "59 min";
        QTest::newRow("3600") << qint64(3600) << "1 h";
        QTest::newRow("47 h") << qint64(2 * 86400 - 1) << "47 h";
        QTest::newRow("2 days") << qint64(2 * 86400) << "2 days";
        QTest::newRow("a clock set back") << qint64(-5) << "0 s";
    }

    void spanText()
    {
        QFETCH(qint64, seconds);
        QFETCH(QString, text);
        QCOMPARE(FriendTips::spanText(seconds), text);
    }

    void failureReasonIsKept()
    {
        FriendsList list;
        const auto id = list.append("http://a/", "?", "?");
        list.applyRefresh(id, failure("no answer within 4 s"));
        QCOMPARE(bytes(list.at(0).lastReason), QByteArray("no answer within 4 s"));
        // An answer wipes the reason of the failure before it, so an old error cannot show beside
        // a good read.
        list.applyRefresh(id, servedPage("Ip: 1.2.3.4:5 NickName: x::"));
        QCOMPARE(list.at(0).lastReason, std::string());
        const QDateTime answered = list.at(0).lastAnswered;
        // The list runs on the real clock in this test, so the time is only known to be close to
        // now; a minute leaves room for a slow machine.
        QVERIFY(qAbs(answered.secsTo(QDateTime::currentDateTimeUtc())) < 60);
        // A failure afterwards keeps the time of the last answer.
        list.applyRefresh(id, failure("connection refused"));
        QCOMPARE(list.at(0).lastAnswered, answered);
    }

    // The tooltip says how the last fetch went and when, the reason of a failure in the words
    // the fetch gave; a date shows only on another day.
    void toolTip_data()
    {
        QTest::addColumn<QList<HttpResult>>("fetches");
        QTest::addColumn<QStringList>("lines"); // %1: the clock time of the last fetch
        // The two texts differ on purpose: the tooltip must show the reason, "404 Not Found", and
        // not the error, "HTTP 404". Results from failure() have only the error, and then that is
        // shown.
        const HttpResult notFound = [] {
            HttpResult r;
            r.status = 404;
            r.error = "HTTP 404";
            r.failure = TransferFailure::HttpStatus;
            r.reason = "404 Not Found";
            return r;
        }();
        const HttpResult read = servedPage("Ip: 1.2.3.4:5 NickName: x::");
        QTest::newRow("not fetched") << QList<HttpResult>{} << QStringList{"not read yet"};
        QTest::newRow("read") << QList<HttpResult>{read} << QStringList{"read at %1"};
        QTest::newRow("404") << QList<HttpResult>{notFound} << QStringList{"404 Not Found at %1"};
        // After a failure a second line tells when the page was last read. If it was never read,
        // as in the 404 row, that line is absent.
        QTest::newRow("no answer after a read")
            << QList<HttpResult>{read, failure("no answer within 4 s")}
            << QStringList{"no answer within 4 s at %1", "last read at %1"};
        QTest::newRow("a page reading only ERROR") << QList<HttpResult>{servedPage("ERROR")}
                                                   << QStringList{"the page reads only \"ERROR\" at %1"};
        QTest::newRow("read again after a failure") << QList<HttpResult>{notFound, read}
                                                    << QStringList{"read at %1"};
    }

    void toolTip()
    {
        QFETCH(QList<HttpResult>, fetches);
        QFETCH(QStringList, lines);
        FriendsList list;
        const QString site = QStringLiteral("http://www.example.net/~bob/a/long/folder/rozezizud/ZoziRuva.txt");
        const auto id = list.append(site.toStdString(), "?", "?");
        for (const HttpResult &fetch : fetches)
            list.applyRefresh(id, fetch);
        const QString clock = list.at(0).lastFetched.toLocalTime().toString(QStringLiteral("HH:mm:ss"));
        QStringList expected;
        for (const QString &line : lines)
            expected << line.arg(clock);
        // These lines follow the full address and the row's freshness lines, which follow why a
        // row cannot be read.
        const QStringList first = list.at(0).mark == Friend::Mark::CannotRead
            ? QStringList{FriendTips::cannotReadLine(list.at(0))} : QStringList{};
        QCOMPARE(first.isEmpty(), list.at(0).lastOutcome != Friend::Outcome::Failed);
        expected = first + QStringList{site} + FriendTips::freshnessLines(list.at(0), list.now()) + expected;
        for (int column = 0; column < list.columnCount(); ++column)
            QCOMPARE(list.index(0, column).data(Qt::ToolTipRole).toString(), expected.join(QLatin1Char('\n')));
    }

    void toolTipTimes()
    {
        Friend row;
        row.lastOutcome = Friend::Outcome::Failed;
        row.lastReason = "connection refused by 127.0.0.1:9";
        row.lastFetched = QDateTime(QDate(2026, 3, 4), QTime(14, 2, 11)).toUTC();
        row.lastAnswered = QDateTime(QDate(2026, 3, 3), QTime(9, 0, 5)).toUTC();
        row.failuresInARow = 7;
        row.nextTry = QDateTime(QDate(2026, 3, 5), QTime(0, 2, 11)).toUTC();
        row.waitMs = 300000;
        const QDateTime sameDay = QDateTime(QDate(2026, 3, 4), QTime(23, 0)).toUTC();
        QCOMPARE(FriendTips::toolTipLines(row, sameDay),
                 QStringList({"connection refused by 127.0.0.1:9 at 14:02:11", "last read at 2026-03-03 09:00:05",
                              "failed 7 times in a row: next try after 2026-03-05 00:02:11 (waits 5 min)"}));
        // Once the wait is over, while the friend waits for a free fetch.
        QCOMPARE(FriendTips::toolTipLines(row, row.nextTry.addSecs(1)).last(),
                 QStringLiteral("failed 7 times in a row: to be tried again since 00:02:11 (waits 5 min)"));
    }

    // Why a friend's file cannot be read, in plain words, for each way a fetch fails; the row
    // says it first in its tooltip, and a screen reader hears it with the client's own reason.
    void failureWords_data()
    {
        QTest::addColumn<HttpResult>("fetch");
        QTest::addColumn<QString>("words");
        using F = TransferFailure;
        HttpResult moved = failed(F::Redirect, "301 Moved Permanently: a redirect, not followed", 301);
        moved.location = "https://www.example.net/~ann/ZoziRuva.txt";
        QTest::newRow("404") << failed(F::HttpStatus, "404 Not Found", 404)
                             << "the web server has no file at this address: not published there yet, or the address is wrong";
        QTest::newRow("410") << failed(F::HttpStatus, "410 Gone", 410)
                             << "the web server has no file at this address: not published there yet, or the address is wrong";
        QTest::newRow("403") << failed(F::HttpStatus, "403 Forbidden", 403)
                             << "the web server lets nobody read the file at this address";
        QTest::newRow("401") << failed(F::HttpStatus, "401 Unauthorized", 401)
                             << "the web server lets nobody read the file at this address";
        QTest::newRow("500") << failed(F::HttpStatus, "500 Internal Server Error", 500)
                             << "the web server failed to send the file: try again later";
        QTest::newRow("503") << failed(F::HttpStatus, "503 Service Unavailable", 503)
                             << "the web server failed to send the file: try again later";
        QTest::newRow("another status") << failed(F::HttpStatus, "418 I'm a teapot", 418)
                                        << "the web server refused to send the file";
        QTest::newRow("a redirect") << moved
                                    << "the web server sends readers on to https://www.example.net/~ann/ZoziRuva.txt: "
                                       "ask your friend whether that is his address now";
        QTest::newRow("a redirect to nowhere shown")
            << failed(F::Redirect, "302 Found: a redirect, not followed", 302)
            << "the web server sends readers elsewhere: ask your friend for his address now";
        QTest::newRow("a typo'd host") << failed(F::HostNotFound, "cannot resolve the host name ann.exmaple.org")
                                       << "the host name is not known: check the address for a typo (and this "
                                          "computer's connection)";
        QTest::newRow("refused") << failed(F::Refused, "connection refused by 127.0.0.1:9")
                                 << "nothing answers at this host and port: the address may be wrong, or the web server down";
        QTest::newRow("unreachable") << failed(F::Unreachable, "cannot connect to 192.0.2.1:80 (No route to host)")
                                     << "the web server cannot be reached from here";
        QTest::newRow("silent") << failed(F::NoAnswer, "no answer within 4 s") << "the web server does not answer";
        QTest::newRow("broken") << failed(F::Broken, "the connection broke off")
                                << "the web server broke off the connection";
        QTest::newRow("https to a plain server")
            << failed(F::Tls, "TLS failure: OpenSSL/3.0.15: error:0A00010B:SSL routines::wrong version number")
            << "no secure connection could be made: the web server may offer http:// only, not https://";
        QTest::newRow("a certificate not trusted")
            << failed(F::Tls, "certificate not accepted: SSL certificate problem: self-signed certificate")
            << "this computer does not trust the web server's certificate (made by the server itself, expired, "
               "or for another name)";
        QTest::newRow("too large") << failed(F::TooLarge, "reply larger than 1048576 bytes")
                                   << "the page is far too large to be a presence file";
        QTest::newRow("not a web address") << failed(F::Setup, "not an http:// or https:// address")
                                           << "this is not an address that can be read: it must be an http:// or "
                                              "https:// address";
        QTest::newRow("a reply not understood") << failed(F::Protocol, "Weird server reply")
                                                << "the web server's answer could not be understood";
        QTest::newRow("a page of ERROR") << servedPage("ERROR")
                                         << "the page holds only the word \"ERROR\", not a presence record";
        QTest::newRow("no kind told") << failure("something") << "the read failed";
    }

    void failureWords()
    {
        QFETCH(HttpResult, fetch);
        QFETCH(QString, words);
        QCOMPARE(FriendTips::failureWords(fetch), words);
        // What a fetch that fails so leaves in its row, the Add Site dialog's as a pass's.
        FriendsList list;
        const auto passed = list.append("http://a/", "?", "?");
        const auto added = list.append("http://b/", "", "");
        list.applyRefresh(passed, fetch);
        list.applyAdded(added, fetch);
        for (int row = 0; row < 2; ++row) {
            QCOMPARE(list.at(row).mark, Friend::Mark::CannotRead);
            QCOMPARE(list.at(row).lastWhy, words);
            QCOMPARE(FriendTips::cannotReadLine(list.at(row)), "cannot read: " + words);
            QVERIFY(list.index(row, FriendsList::SiteColumn).data(Qt::ToolTipRole).toString()
                        .startsWith("cannot read: " + words + "\n" + QString::fromStdString(list.at(row).site) + "\n"));
        }
        QCOMPARE(list.at(1).nickname, std::string());
        QCOMPARE(list.at(1).status, std::string());
    }

    // A row removed while its fetch was under way is never written, nor is the row that moved
    // into its place; ids never return.
    void removedRowIsNeverWritten()
    {
        FriendsList list;
        QAbstractItemModelTester tester(&list, QAbstractItemModelTester::FailureReportingMode::QtTest);
        const auto a = list.append("a", "?", "?");
        const auto b = list.append("b", "?", "?");
        const auto c = list.append("c", "?", "?");
        // Row 1 is b. After this c moves up into its place, so a late answer for b written by
        // position would land on c.
        QVERIFY(list.remove(1));
        // Both ways of applying a fetch report an unknown id with false and leave the list alone;
        // the caller needs no check beforehand.
        QVERIFY(!list.applyRefresh(b, servedPage("Ip: 2.2.2.2:2 NickName: bob::")));
        QVERIFY(!list.applyAdded(b, servedPage("Ip: 2.2.2.2:2 NickName: bob::")));
        QCOMPARE(shown(list), (QStringList{"a|?|?", "c|?|?"}));
        QVERIFY(!list.find(b));
        QCOMPARE(list.rowOf(a), 0);
        QCOMPARE(list.rowOf(c), 1);
        const auto d = list.append("d", "", "");
        // Reusing b's id would let an answer still under way for the removed row fill the new one.
        QVERIFY(d != a && d != b && d != c);
        // Three rows are left, so 3 is one past the end. An invalid row is refused and removes
        // nothing, as the size below confirms.
        QVERIFY(!list.remove(3));
        QVERIFY(!list.remove(-1));
        QCOMPARE(list.size(), 3);
    }

    // After removals anywhere in a long list every row is still found at its own position.
    void rowsAreFoundByIdAfterRemovals()
    {
        FriendsList list;
        std::vector<FriendsList::Id> ids;
        for (int i = 0; i < 2000; ++i)
            ids.push_back(list.append(std::to_string(i), "?", "?"));
        // Each number is a position at the time of its removal: last row, first row, then inside.
        // 500 comes twice, which takes out two neighbouring rows.
        for (int row : {1999, 0, 1000, 500, 500, 17})
            QVERIFY(list.remove(row));
        QCOMPARE(list.size(), 1994);
        int found = 0;
        for (const auto id : ids) {
            const int row = list.rowOf(id);
            // A removed id gives a negative row; the count after the loop makes sure that exactly
            // the six removed ones do.
            if (row < 0)
                continue;
            ++found;
            QCOMPARE(list.at(row).id, id);
        }
        QCOMPARE(found, 1994);
        // The same check the other way round, from each position to its id and back, which catches
        // a lookup left pointing at a row's old place.
        for (int row = 0; row < list.size(); ++row)
            QCOMPARE(list.rowOf(list.at(row).id), row);
    }

    void columnsAsAViewShowsThem()
    {
        FriendsList list;
        QAbstractItemModelTester tester(&list, QAbstractItemModelTester::FailureReportingMode::QtTest);
        QCOMPARE(list.columnCount(), 3);
        QCOMPARE(list.headerData(0, Qt::Horizontal).toString(), QStringLiteral("Site"));
        QCOMPARE(list.headerData(1, Qt::Horizontal).toString(), QStringLiteral("Nickname"));
        QCOMPARE(list.headerData(2, Qt::Horizontal).toString(), QStringLiteral("Status"));
        list.append("http://x/\xe9", "n\xe9", "1.2.3.4:5");
        // The byte 0xE9 means different things in different locales. The expected text takes the
        // same conversion as the list, so the test holds in each of them.
        QCOMPARE(list.index(0, 0).data().toString(), QString::fromLocal8Bit("http://x/\xe9"));
        QCOMPARE(list.index(0, 1).data().toString(), QString::fromLocal8Bit("n\xe9"));
        // Rows are read-only and selectable, and have no children.
        const Qt::ItemFlags flags = list.flags(list.index(0, 1));
        QVERIFY(flags.testFlag(Qt::ItemIsSelectable));
        QVERIFY(!flags.testFlag(Qt::ItemIsEditable));
        // The return value matters: a view must learn that the edit was refused.
        QVERIFY(!list.setData(list.index(0, 1), QStringLiteral("typed")));
        // In a table model a row count under a valid index has to be 0, or views would treat the
        // rows as a tree.
        QCOMPARE(list.rowCount(list.index(0, 0)), 0);
    }

    // Loading appends a row per line with "?" and "?", after any rows already there; saving gives
    // the sites back, one a line.
    void loadThenSave()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("SitesList.txt"));
        writeFile(path, "http://a.example/x.txt\r\n\r\nhttp://b.example/y.txt");
        FriendsList list;
        FriendsFile file;
        QAbstractItemModelTester tester(&list, QAbstractItemModelTester::FailureReportingMode::QtTest);
        file.load(fileName(path), list);
        QCOMPARE(file.state(), FriendsFile::State::ReadWhole);
        QCOMPARE(shown(list), (QStringList{"http://a.example/x.txt|?|?", "|?|?", "http://b.example/y.txt|?|?"}));
        list.append("http://c.example/", "", "");
        QVERIFY(file.save(fileName(path), list));
        QCOMPARE(readFile(path), QByteArray("http://a.example/x.txt\r\n\r\nhttp://b.example/y.txt\r\n"
                                            "http://c.example/\r\n"));
    }

    // A missing file is reported as specified and the first save creates it.
    void missingFile()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("SitesList.txt"));
        FriendsList list;
        FriendsFile file;
        try {
            file.load(fileName(path), list);
            QFAIL("no error for a missing file");
        } catch (const FileError &e) {
            QCOMPARE(QString::fromLocal8Bit(e.what()), QStringLiteral("File not found: \"%1\"").arg(shownPath(path)));
        }
        QCOMPARE(file.state(), FriendsFile::State::Missing);
        QVERIFY(file.save(fileName(path), list));
        QVERIFY(QFile::exists(path));
        QCOMPARE(readFile(path), QByteArray());
    }

    // A list that was there and could not be read whole is never written over: not when it is
    // empty, not when part of it was read. The error says so once, naming the file.
    void listNotReadWholeIsNeverWritten_data()
    {
        // The kind tells the test method how to spoil the file; the rows are what the list must
        // show after the failed load.
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QByteArray>("reason");
        QTest::addColumn<QStringList>("rows");
        QTest::newRow("no permission") << "unreadable" << QByteArray("File access denied") << QStringList();
        QTest::newRow("a folder in its place") << "folder" << QByteArray("File access denied")
                                               << QStringList();
        QTest::newRow("a link that leads nowhere but to itself")
            << "loop" << QByteArray(std::strerror(ELOOP)) << QStringList();
        // The lines that arrived before the error stay visible in the list, which makes the ban on
        // saving matter: a save would cut the file down to them.
        QTest::newRow("a read that breaks off part-way")
            << "breaks off" << QByteArray(std::strerror(EIO)) << QStringList{"a|?|?", "b|?|?"};
    }

    void listNotReadWholeIsNeverWritten()
    {
        QFETCH(QString, kind);
        QFETCH(QByteArray, reason);
        QFETCH(QStringList, rows);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("SitesList.txt"));
        FriendsFile::Reader reader;
        if (kind == "unreadable") {
            writeFile(path, "a\r\nb\r\n");
            QFile::setPermissions(path, QFileDevice::WriteOwner);
            if (const QString why = filePermissionsIgnored(); !why.isEmpty())
                QSKIP(qPrintable(why));
        } else if (kind == "folder") {
            QVERIFY(QDir().mkpath(path));
        } else if (kind == "loop") {
#ifdef Q_OS_WIN
            QSKIP("a link to itself is Linux's (ELOOP); a Windows program under Wine is told only of an invalid argument");
#endif
            QVERIFY(TestSupport::symlink(path, path));
        } else {
            writeFile(path, "a\r\nb\r\nc\r\n");
            reader = [](const std::string &file, std::vector<std::string> &lines) {
                lines = {"a", "b"};
                throw FileError(EIO, file);
            };
        }
        const QFileInfo before(path);
        const QByteArray content = readFile(path);
        FriendsList list;
        FriendsFile file;
        try {
            file.load(fileName(path), list, reader);
            QFAIL("no error");
        } catch (const std::exception &e) {
            QCOMPARE(QString::fromLocal8Bit(e.what()),
                     QString::fromLocal8Bit(reason) + QStringLiteral(": \"") + shownPath(path)
                         + QStringLiteral("\"; it is left as it is, and the friends list will not "
                                          "be saved over it"));
        }
        QCOMPARE(file.state(), FriendsFile::State::NotReadWhole);
        QCOMPARE(shown(list), rows);
        list.append("http://typed.example/", "", "");
        QVERIFY(!file.save(fileName(path), list));
        const QFileInfo after(path);
        QCOMPARE(after.isDir(), before.isDir());
        QCOMPARE(after.isSymLink(), before.isSymLink());
        QCOMPARE(readFile(path), content);
        QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System),
                 QStringList{QStringLiteral("SitesList.txt")});
    }
};

// Palettes, icons and pixmaps need a GUI application object, which this macro creates before the
// tests run.
QTEST_MAIN(TestFriendsList)
#include "tst_friendslist.moc"
