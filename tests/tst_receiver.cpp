// The friends list on the real main window: the list file, the receive pass against the loopback
// HTTP fixture, the Add Site dialog and the Remove button.

#include "DialogSupport.h"
#include "SecureServers.h"
#include "TestSupport.h"
#include "WindowSupport.h"

#include "app/UnitMestrel.h"
#include "platform/Dialogs.h"
#include "platform/FileError.h"
#include "platform/HttpClient.h"
#include "presence/FriendTips.h"
#include "presence/UnitAddSite.h"

#include <QAccessible>
#include <QCoreApplication>
#include <QHelpEvent>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHeaderView>
#include <QIcon>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>
#include <QTimer>
#include <QToolTip>
#include <QTreeView>
#include <QUrl>

#include <algorithm>
#include <array>
#include <cerrno>
#ifndef Q_OS_WIN
#include <csignal>
#endif
#include <memory>
#include <cstring>
#ifndef Q_OS_WIN
#include <sys/resource.h>
#endif

using namespace TestSupport;

namespace {

// Each row as the list view shows it: "Site|Nickname|Status".
QStringList rowsOf(const TFormMestrel &w)
{
    const QAbstractItemModel *model = w.ListViewSites->model();
    QStringList rows;
    for (int i = 0; i < model->rowCount(); ++i) {
        rows << model->index(i, 0).data().toString() + QLatin1Char('|')
                    + model->index(i, 1).data().toString() + QLatin1Char('|')
                    + model->index(i, 2).data().toString();
    }
    return rows;
}

QString nicknameAt(const TFormMestrel &w, int row)
{
    return QString::fromStdString(w.Sites.at(row).nickname);
}

// One receive pass, to its end.
void refresh(TFormMestrel &w)
{
    QVERIFY(w.RefreshSites());
    QVERIFY(QTest::qWaitFor([&]() { return !w.receiving(); }, 30000));
}

// A receiver tick, and the pass it starts, to its end.
void receive(TFormMestrel &w)
{
    w.Receiver();
    QVERIFY(QTest::qWaitFor([&]() { return !w.receiving(); }, 30000));
}

// Every fetch of the window, the Add Site dialog's included, has been answered.
bool fetchesDone(TFormMestrel &w)
{
    return QTest::qWaitFor([&]() { return w.Net.pending() == 0; }, 30000);
}

QString sitesFile(const Workspace &ws) { return ws.path(QStringLiteral("work/SitesList.txt")); }

int requestsFor(const HttpFixture &http, const QString &path)
{
    int n = 0;
    for (const QString &line : http.requests())
        n += line.startsWith(QStringLiteral("GET ") + path + QLatin1Char(' ')) ? 1 : 0;
    return n;
}

// The widget that Tab moves the focus to from `from`.
QWidget *nextTabStop(QWidget *from)
{
    for (QWidget *w = from->nextInFocusChain(); w && w != from; w = w->nextInFocusChain()) {
        if ((w->focusPolicy() & Qt::TabFocus) && w->isVisible() && w->isEnabled())
            return w;
    }
    return nullptr;
}

// Runs `step` once the event loop turns, i.e. inside the wait of whatever the test calls next.
void meanwhile(std::function<void()> step) { QTimer::singleShot(0, std::move(step)); }

} // namespace

// The friends list's three column widths.
struct Widths : std::array<int, 3> {
    int sum() const { return (*this)[0] + (*this)[1] + (*this)[2]; }
};

Widths columnWidths(const TFormMestrel &w)
{
    const QHeaderView *header = w.ListViewSites->header();
    return {{header->sectionSize(0), header->sectionSize(1), header->sectionSize(2)}};
}

class TestReceiver : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        HttpClient::globalInit();
        Dialogs::setAutomatic(true);
    }

    void init() { Dialogs::clearShown(); }

    void listView()
    {
        Workspace ws;
        TFormMestrel w(ws.config());
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        const QAbstractItemModel *model = w.ListViewSites->model();
        QCOMPARE(model->columnCount(), 3);
        QCOMPARE(model->headerData(0, Qt::Horizontal).toString(), QStringLiteral("Site"));
        QCOMPARE(model->headerData(1, Qt::Horizontal).toString(), QStringLiteral("Nickname"));
        QCOMPARE(model->headerData(2, Qt::Horizontal).toString(), QStringLiteral("Status"));
        // The columns share the list's whole width, the Site column the largest part; a long
        // address is cut in its middle, so its host and its file both show.
        QCOMPARE(columnWidths(w).sum(), w.ListViewSites->viewport()->width());
        QVERIFY(w.ListViewSites->columnWidth(0) > w.ListViewSites->columnWidth(2));
        QVERIFY(w.ListViewSites->columnWidth(2) > w.ListViewSites->columnWidth(1));
        QVERIFY(w.ListViewSites->header()->stretchLastSection());
        QCOMPARE(w.ListViewSites->textElideMode(), Qt::ElideMiddle);
        QVERIFY(!w.ListViewSites->header()->sectionsClickable());
        QVERIFY(!w.ListViewSites->isSortingEnabled());
        QCOMPARE(w.ListViewSites->selectionMode(), QAbstractItemView::SingleSelection);
        QCOMPARE(w.ListViewSites->selectionBehavior(), QAbstractItemView::SelectRows);
        QCOMPARE(w.ListViewSites->editTriggers(), QAbstractItemView::NoEditTriggers);
        QVERIFY(!w.ListViewSites->rootIsDecorated());
        QCOMPARE(w.ButtonAddSite->text(), QStringLiteral("Add Site (User)"));
        QCOMPARE(w.ButtonRemove->text(), QStringLiteral("Remove Site (User)"));
    }

    // Widths the user drags are kept in a section of their own and come back at the next start;
    // the last column still fills the list. Untouched, the section is never written, and the
    // next start shares the width as before.
    void columnWidthsAreKept_data()
    {
        QTest::addColumn<int>("drag"); // pixels the Site column's right edge is dragged; 0: none
        QTest::newRow("left as shared") << 0;
        QTest::newRow("the Site column widened") << 40;
        QTest::newRow("the Site column narrowed") << -30;
    }

    void columnWidthsAreKept()
    {
        QFETCH(int, drag);
        Workspace ws;
        writeFile(sitesFile(ws), "http://www.example.net/~bob/rozezizud/ZoziRuva.txt\r\n");
        Widths kept;
        int listWidth = 0;
        {
            TFormMestrel w(ws.config());
            w.show();
            QVERIFY(QTest::qWaitForWindowExposed(&w));
            QHeaderView *header = w.ListViewSites->header();
            listWidth = w.ListViewSites->viewport()->width();
            const Widths shared = columnWidths(w);
            // A wider Site column takes from Status down to the narrowest a column may be (the
            // style's and font's minimum, larger in some than in others).
            drag = std::min(drag, shared[2] - header->minimumSectionSize());
            if (drag) {
                // A user's drag of the edge between Site and Nickname.
                const QPoint edge(header->sectionViewportPosition(0) + header->sectionSize(0) - 1, header->height() / 2);
                QTest::mousePress(header->viewport(), Qt::LeftButton, {}, edge);
                QTest::mouseMove(header->viewport(), edge + QPoint(drag / 2, 0));
                QTest::mouseMove(header->viewport(), edge + QPoint(drag, 0));
                QTest::mouseRelease(header->viewport(), Qt::LeftButton, {}, edge + QPoint(drag, 0));
                QCOMPARE(header->sectionSize(0), shared[0] + drag);
                QCOMPARE(header->sectionSize(1), shared[1]);
            }
            QCOMPARE(columnWidths(w).sum(), listWidth);
            kept = columnWidths(w);
            Dialogs::setNextAnswer(Dialogs::Answer::Yes);
            QVERIFY(closeWindow(w));
        }
        const QByteArray file = readFile(ws.path("settings.ini"));
        QVERIFY(file.contains("[Form1]"));
        QCOMPARE(file.contains("[SitesListColumns]"), drag != 0);
        if (drag) {
            QVERIFY2(file.contains(QStringLiteral("[SitesListColumns]\r\nSite=%1\r\nNickname=%2\r\nStatus=%3\r\n")
                                       .arg(kept[0]).arg(kept[1]).arg(kept[2]).toLatin1()),
                     QByteArray(file).replace('\r', "").constData());
        }
        TFormMestrel again(ws.config());
        again.show();
        QVERIFY(QTest::qWaitForWindowExposed(&again));
        QCOMPARE(columnWidths(again), kept);
        QCOMPARE(columnWidths(again).sum(), listWidth);
    }

    // Loading fills the list in file order with "?" and "?"; saving gives back the file's bytes.
    void loadThenSave_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QStringList>("sites");
        QTest::addColumn<QByteArray>("saved");
        QTest::newRow("two lines") << QByteArray("http://a.example/x.txt\r\nhttp://b.example/y.txt\r\n")
                                   << QStringList{"http://a.example/x.txt", "http://b.example/y.txt"}
                                   << QByteArray("http://a.example/x.txt\r\nhttp://b.example/y.txt\r\n");
        QTest::newRow("last line without end, blank line, LF")
            << QByteArray("a\n\r\nb") << QStringList{"a", "", "b"} << QByteArray("a\r\n\r\nb\r\n");
        QTest::newRow("Ctrl-Z at a line start") << QByteArray("a\r\n\x1a" "b\r\n") << QStringList{"a"}
                                                << QByteArray("a\r\n");
        QTest::newRow("empty file") << QByteArray() << QStringList{} << QByteArray();
        QTest::newRow("8-bit bytes survive") << QByteArray("http://x/\xe9\xff\r\n")
                                             << QStringList{QString::fromLocal8Bit("http://x/\xe9\xff")}
                                             << QByteArray("http://x/\xe9\xff\r\n");
        QTest::newRow("a byte-order mark is not the first friend's")
            << QByteArray("\xEF\xBB\xBFhttp://a.example/x.txt\r\nhttp://b.example/y.txt\r\n")
            << QStringList{"http://a.example/x.txt", "http://b.example/y.txt"}
            << QByteArray("http://a.example/x.txt\r\nhttp://b.example/y.txt\r\n");
    }

    void loadThenSave()
    {
        QFETCH(QByteArray, file);
        QFETCH(QStringList, sites);
        QFETCH(QByteArray, saved);
        Workspace ws;
        writeFile(sitesFile(ws), file);
        TFormMestrel w(ws.config());
        QCOMPARE(shownTexts(), QStringList());
        QStringList expected;
        for (const QString &site : sites)
            expected << site + QStringLiteral("|?|?");
        QCOMPARE(rowsOf(w), expected);
        w.SaveSitesList();
        QCOMPARE(readFile(sitesFile(ws)), saved);
    }

    // The first start in a data folder it has just made (the per-user one, from the menu):
    // an empty list, no report, and the list file written at once for the next start.
    void firstStartInAFolderJustMade()
    {
        Workspace ws;
        QVERIFY(QDir().mkpath(ws.path(QStringLiteral("fresh"))));
        MestrelConfig config = ws.config();
        config.workDir = ws.path(QStringLiteral("fresh"));
        config.dataFolderMade = true;
        TFormMestrel w(config);
        QCOMPARE(shownTexts(), QStringList());
        QCOMPARE(w.Sites.size(), 0);
        QVERIFY(QFile::exists(ws.path(QStringLiteral("fresh/SitesList.txt"))));
        QCOMPARE(readFile(ws.path(QStringLiteral("fresh/SitesList.txt"))), QByteArray());
    }

    // A start in a folder of the user's choice reports a missing list.
    void missingFileAtStart()
    {
        Workspace ws;
        TFormMestrel w(ws.config());
        QCOMPARE(shownTexts(), QStringList{QStringLiteral("File not found: \"%1\".")
                                               .arg(shownPath(QFileInfo(sitesFile(ws)).absoluteFilePath()))});
        QCOMPARE(Dialogs::shown().first().icon, Dialogs::Icon::Error);
        QCOMPARE(Dialogs::shown().first().caption, Dialogs::appTitle());
        QCOMPARE(w.Sites.size(), 0);
        // The first save creates it: an empty list is an empty file.
        w.SaveSitesList();
        QVERIFY(QFile::exists(sitesFile(ws)));
        QCOMPARE(readFile(sitesFile(ws)), QByteArray());
    }

    // A close whose list save breaks off part-way: the question names the file and the reason
    // and offers to close anyway; the old file stays whole either way. Answered No, the window
    // stays and a later close runs the whole sequence again; answered Yes, it closes unsaved.
    // The file size limit of the process stops root too.
    void failedSaveAtCloseKeepsTheOldFile_data()
    {
        QTest::addColumn<bool>("closeAnyway");
        QTest::newRow("No: the window stays") << false;
        QTest::newRow("Yes: closed without saving") << true;
    }

    void failedSaveAtCloseKeepsTheOldFile()
    {
#ifdef Q_OS_WIN
        QSKIP("a file size limit of the process (setrlimit) is Linux's: the Linux build breaks the save off part-way");
#else
        QFETCH(bool, closeAnyway);
        Workspace ws;
        const QByteArray old = "http://old.example/1\r\nhttp://old.example/2\r\n";
        writeFile(sitesFile(ws), old);
        TFormMestrel w(ws.config());
        w.show();
        QVERIFY(QTest::qWaitFor([&]() { return w.activated(); }, 20000));
        QCOMPARE(w.EditWanIp->text(), QStringLiteral("OFFLINE"));
        for (int i = 0; i < 500; ++i)
            w.AddSiteAndFetch(QStringLiteral("http://127.0.0.1:%1/friend%2/rozezizud/ZoziRuva.txt")
                                  .arg(closedPort()).arg(i));
        QVERIFY(fetchesDone(w));
        // Each add wrote the list; the close writes it again.
        QCOMPARE(readFile(sitesFile(ws)).count("\r\n"), 502);
        const QByteArray saved = readFile(sitesFile(ws));
        Dialogs::clearShown();
        Dialogs::setNextAnswer(Dialogs::Answer::Yes);
        if (closeAnyway)
            Dialogs::setNextAnswer(Dialogs::Answer::Yes);
        rlimit before{};
        getrlimit(RLIMIT_FSIZE, &before);
        const auto handler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit small = before;
        small.rlim_cur = 8192;
        setrlimit(RLIMIT_FSIZE, &small);
        const bool closed = w.close();
        setrlimit(RLIMIT_FSIZE, &before);
        std::signal(SIGXFSZ, handler);
        QCOMPARE(closed, closeAnyway);
        QCOMPARE(w.isVisible(), !closeAnyway);
        QCOMPARE(shownTexts().size(), 2);
        QCOMPARE(shownTexts().first(), QStringLiteral("Are you sure that you want to exit?"));
        const Dialogs::Shown question = Dialogs::shown().at(1);
        QCOMPARE(question.text, QStringLiteral("The friends list could not be saved to \"")
                                    + shownPath(QFileInfo(sitesFile(ws)).absoluteFilePath())
                                    + QStringLiteral("\": File too large.\n\nClose anyway without saving it?"));
        QCOMPARE(question.buttons, Dialogs::Buttons::YesNo);
        QCOMPARE(question.caption, Dialogs::appTitle());
        QCOMPARE(readFile(sitesFile(ws)), saved);
        QVERIFY(saved.startsWith(old));
        QCOMPARE(QDir(ws.workDir()).entryList(QDir::Files | QDir::Hidden),
                 QStringList{QStringLiteral("SitesList.txt")});
        if (closeAnyway)
            return;
        // A later close runs the whole sequence again and now saves.
        Dialogs::setNextAnswer(Dialogs::Answer::Yes);
        QVERIFY(w.close());
        QCOMPARE(readFile(sitesFile(ws)).count("\r\n"), 502);
#endif
    }

    // A list that was there at start and could not be read whole is reported once, naming the
    // file, and the close leaves it as it was, with no further question; a missing list is
    // created by the close.
    void listNotReadWholeIsLeftAlone_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("reason");
        QTest::newRow("no permission") << "unreadable" << "File access denied";
        QTest::newRow("a folder in its place") << "folder" << "File access denied";
        QTest::newRow("a link to itself") << "loop" << QString::fromLocal8Bit(std::strerror(ELOOP));
    }

    void listNotReadWholeIsLeftAlone()
    {
        QFETCH(QString, kind);
        QFETCH(QString, reason);
        Workspace ws;
        const QString path = sitesFile(ws);
        QDir().mkpath(ws.workDir());
        if (kind == "unreadable") {
            writeFile(path, "http://a/\r\n");
            QFile::setPermissions(path, QFileDevice::WriteOwner);
            if (const QString why = filePermissionsIgnored(); !why.isEmpty())
                QSKIP(qPrintable(why));
        } else if (kind == "folder") {
            QVERIFY(QDir().mkpath(path));
        } else {
#ifdef Q_OS_WIN
            QSKIP("a link to itself is Linux's (ELOOP); a Windows program under Wine is told only of an invalid argument");
#endif
            QVERIFY(TestSupport::symlink(path, path));
        }
        Dialogs::clearShown();
        TFormMestrel w(ws.config());
        QCOMPARE(shownTexts(), QStringList{reason + QStringLiteral(": \"") + shownPath(QFileInfo(path).absoluteFilePath())
                                           + QStringLiteral("\"; it is left as it is, and the friends "
                                                            "list will not be saved over it.")});
        w.show();
        QVERIFY(QTest::qWaitFor([&]() { return w.activated(); }, 20000));
        Dialogs::clearShown();
        w.AddSiteAndFetch(QStringLiteral("http://127.0.0.1:%1/typed").arg(closedPort()));
        QVERIFY(fetchesDone(w));
        QCOMPARE(shownTexts(), QStringList{QStringLiteral("The friend was added, but the friends list could not be "
                                                          "saved to \"%1\": it could not be read whole at start, "
                                                          "so it is left as it is.\n\nThe new row lasts only "
                                                          "until Dorvane ends.")
                                               .arg(shownPath(QFileInfo(path).absoluteFilePath()))});
        Dialogs::clearShown();
        Dialogs::setNextAnswer(Dialogs::Answer::Yes);
        QVERIFY(w.close());
        QCOMPARE(shownTexts(), QStringList{QStringLiteral("Are you sure that you want to exit?")});
        QCOMPARE(QFileInfo(path).isDir(), kind == "folder");
        QCOMPARE(QFileInfo(path).isSymLink(), kind == "loop");
        QVERIFY(!readFile(path).contains("typed"));
    }

    // Each kind of reply against a row that shows "?" (from the file) or the last values read.
    void refreshRowRules_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QJsonObject>("extra");
        QTest::addColumn<QString>("nickname");
        QTest::addColumn<QString>("address");
        const QString same = QStringLiteral("(unchanged)");
        QTest::newRow("presence record") << 200 << QByteArray("Ip: 10.0.0.5:11676 NickName: ann::\r\n")
                                         << QJsonObject() << "ann" << "10.0.0.5:11676";
        QTest::newRow("offline record") << 200 << QByteArray("Ip: OFFLINE:11676 NickName: ann::\r\n")
                                        << QJsonObject() << "ann" << "OFFLINE:11676";
        QTest::newRow("302") << 302 << QByteArray() << QJsonObject{{"headers", QJsonObject{{"Location", "/x"}}}}
                             << same << same;
        QTest::newRow("404") << 404 << QByteArray("not here") << QJsonObject() << same << same;
        QTest::newRow("500") << 500 << QByteArray() << QJsonObject() << same << same;
        QTest::newRow("body exactly ERROR") << 200 << QByteArray("ERROR") << QJsonObject() << same << same;
        QTest::newRow("body over the limit") << 200 << QByteArray() << QJsonObject{{"size", 2000000}}
                                             << same << same;
        QTest::newRow("empty body blanks both") << 200 << QByteArray() << QJsonObject() << "" << "";
        QTest::newRow("page without markers blanks both")
            << 200 << QByteArray("<html>Account suspended</html>") << QJsonObject() << "" << "";
        QTest::newRow("only the nickname") << 200 << QByteArray("NickName: bo::") << QJsonObject()
                                           << "bo" << "";
    }

    void refreshRowRules()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QJsonObject, extra);
        QFETCH(QString, nickname);
        QFETCH(QString, address);
        HttpFixture http;
        Workspace ws;
        const QString url = http.url(QStringLiteral("/friend/ZoziRuva.txt"));
        writeFile(sitesFile(ws), url.toLatin1() + "\r\n");
        TFormMestrel w(ws.config());
        // Each pass one receive interval after the one before, by the list's clock, as the
        // receiver's ticks come: a friend whose read failed is tried again one interval later.
        QDateTime now = QDateTime::currentDateTimeUtc();
        w.Sites.setClock([&]() { return now; });
        http.route(QStringLiteral("/friend/ZoziRuva.txt"), status, QStringLiteral("Reason"), body, extra);

        // After start: "?" and "?" until a fetch succeeds.
        refresh(w);
        const bool unchanged = nickname == QLatin1String("(unchanged)");
        QCOMPARE(rowsOf(w), QStringList{url + QLatin1Char('|') + (unchanged ? "?" : nickname)
                                        + QLatin1Char('|') + (unchanged ? "?" : address)});

        // After a good read: a failure keeps the last values; anything else overwrites them.
        http.route(QStringLiteral("/friend/ZoziRuva.txt"), 200, QStringLiteral("OK"),
                   "Ip: 192.0.2.1:2000 NickName: old::");
        now = now.addSecs(w.JvSpinEditRefreshRec->value());
        refresh(w);
        now = now.addSecs(w.JvSpinEditRefreshRec->value());
        http.route(QStringLiteral("/friend/ZoziRuva.txt"), status, QStringLiteral("Reason"), body, extra);
        refresh(w);
        QCOMPARE(rowsOf(w), QStringList{url + QLatin1Char('|') + (unchanged ? "old" : nickname)
                                        + QLatin1Char('|') + (unchanged ? "192.0.2.1:2000" : address)});
    }

    // Rows that can never be fetched keep "?" however often the pass runs; the others are read.
    void unfetchableRowsKeepTheirValues()
    {
        HttpFixture http;
        http.putFile(QStringLiteral("ann.txt"), "Ip: 10.0.0.5:11676 NickName: ann::\r\n");
        Workspace ws;
        const QByteArray closed = "http://127.0.0.1:" + QByteArray::number(closedPort()) + "/x.txt";
        writeFile(sitesFile(ws), "\r\n" + closed + "\r\nfile:///etc/passwd\r\n"
                                     + http.url(QStringLiteral("/ann.txt")).toLatin1() + "\r\n");
        TFormMestrel w(ws.config());
        refresh(w);
        refresh(w);
        QCOMPARE(rowsOf(w), (QStringList{QStringLiteral("|?|?"), QString::fromLatin1(closed) + "|?|?",
                                         QStringLiteral("file:///etc/passwd|?|?"),
                                         http.url(QStringLiteral("/ann.txt")) + "|ann|10.0.0.5:11676"}));
    }

    // A row removed while its fetch is under way is never written, nor is the row that moved
    // into its place.
    void removedRowIsNeverWritten()
    {
        HttpFixture http;
        http.putFile(QStringLiteral("a.txt"), "Ip: 1.1.1.1:1 NickName: amy::");
        http.putFile(QStringLiteral("c.txt"), "Ip: 3.3.3.3:3 NickName: cid::");
        http.route(QStringLiteral("/b.txt"), 200, QStringLiteral("OK"), "Ip: 2.2.2.2:2 NickName: bob::",
                   {{"until", "release-b"}});
        Workspace ws;
        writeFile(sitesFile(ws), http.url(QStringLiteral("/a.txt")).toLatin1() + "\r\n"
                                     + http.url(QStringLiteral("/b.txt")).toLatin1() + "\r\n"
                                     + http.url(QStringLiteral("/c.txt")).toLatin1() + "\r\n");
        TFormMestrel w(ws.config());
        bool removed = false;
        meanwhile([&]() {
            // The others are written while b is still waiting; then b goes.
            QVERIFY(QTest::qWaitFor([&]() { return nicknameAt(w, 2) == "cid" && nicknameAt(w, 0) == "amy"; }, 20000));
            QCOMPARE(nicknameAt(w, 0), QStringLiteral("amy"));
            w.SetItemIndex(1);
            w.ButtonRemoveClick();
            removed = true;
            writeFile(http.root() + QStringLiteral("/release-b"), "go");
        });
        refresh(w);
        QVERIFY(removed);
        QCOMPARE(rowsOf(w), (QStringList{http.url(QStringLiteral("/a.txt")) + "|amy|1.1.1.1:1",
                                         http.url(QStringLiteral("/c.txt")) + "|cid|3.3.3.3:3"}));
        QCOMPARE(requestsFor(http, QStringLiteral("/b.txt")), 1);
    }

    // A receiver tick that comes while a pass waits is skipped: no second fetch, and the
    // progress counter is reset only when the pass itself ends.
    void tickDuringAPassIsSkipped()
    {
        HttpFixture http;
        http.route(QStringLiteral("/slow.txt"), 200, QStringLiteral("OK"), "Ip: 5.5.5.5:5 NickName: sly::",
                   {{"until", "release"}});
        Workspace ws;
        writeFile(sitesFile(ws), http.url(QStringLiteral("/slow.txt")).toLatin1() + "\r\n");
        TFormMestrel w(ws.config());
        // The general timer would add to the counter between the pass's end and the checks.
        w.TimerGeneral.stop();
        bool ticked = false;
        meanwhile([&]() {
            QVERIFY(QTest::qWaitFor([&]() { return requestsFor(http, QStringLiteral("/slow.txt")) == 1; }, 20000));
            w.ReceiveElapsed = 7000;
            w.Receiver();
            ticked = true;
            QCOMPARE(w.ReceiveElapsed, 7000);
            writeFile(http.root() + QStringLiteral("/release"), "go");
        });
        receive(w);
        QVERIFY(ticked);
        QCOMPARE(w.ReceiveElapsed, 0);
        QCOMPARE(rowsOf(w), QStringList{http.url(QStringLiteral("/slow.txt")) + "|sly|5.5.5.5:5"});
        QCOMPARE(requestsFor(http, QStringLiteral("/slow.txt")), 1);
    }

    // A friend whose server keeps him waiting, first in the list, holds up no friend behind him:
    // his server answers only once their rows are written, and his answer still lands in the
    // same pass. Fetched one after the other, his fetch would give up first and his row stay "?".
    void slowFriendHoldsUpNoOther()
    {
        HttpFixture http;
        http.route(QStringLiteral("/slow.txt"), 200, QStringLiteral("OK"), "Ip: 10.0.0.9:11676 NickName: sil::\r\n",
                   {{"until", "release"}});
        http.putFile(QStringLiteral("ann.txt"), "Ip: 10.0.0.5:11676 NickName: ann::\r\n");
        http.putFile(QStringLiteral("bo.txt"), "Ip: 10.0.0.6:11676 NickName: bo::\r\n");
        Workspace ws;
        writeFile(sitesFile(ws), http.url(QStringLiteral("/slow.txt")).toLatin1() + "\r\n"
                                     + http.url(QStringLiteral("/ann.txt")).toLatin1() + "\r\n"
                                     + http.url(QStringLiteral("/bo.txt")).toLatin1() + "\r\n");
        TFormMestrel w(ws.config());
        bool othersWritten = false;
        meanwhile([&]() {
            othersWritten = QTest::qWaitFor([&]() {
                return nicknameAt(w, 1) == "ann" && nicknameAt(w, 2) == "bo";
            }, 30000);
            writeFile(http.root() + QStringLiteral("/release"), "go");
        });
        receive(w);
        QVERIFY(othersWritten);
        QCOMPARE(rowsOf(w), (QStringList{http.url(QStringLiteral("/slow.txt")) + "|sil|10.0.0.9:11676",
                                         http.url(QStringLiteral("/ann.txt")) + "|ann|10.0.0.5:11676",
                                         http.url(QStringLiteral("/bo.txt")) + "|bo|10.0.0.6:11676"}));
    }

    // A friend whose server never answers gives up within the pass's own limit (here, at the
    // shortest interval of 5 s, 4 s) and keeps his values; his tooltip says when he is tried again.
    void silentFriendKeepsHisValues()
    {
        HttpFixture http;
        http.route(QStringLiteral("/silent.txt"), 200, QStringLiteral("OK"), "", {{"hang", true}});
        Workspace ws;
        writeFile(sitesFile(ws), http.url(QStringLiteral("/silent.txt")).toLatin1() + "\r\n");
        TFormMestrel w(ws.config());
        w.TimerGeneral.stop();
        w.ReceiveElapsed = 3000;
        w.JvSpinEditRefreshRec->setValue(5);
        QElapsedTimer clock;
        clock.start();
        receive(w);
        QVERIFY2(clock.elapsed() < 4000 + 1500, qPrintable(QString::number(clock.elapsed())));
        QCOMPARE(rowsOf(w), QStringList{http.url(QStringLiteral("/silent.txt")) + "|?|?"});
        QCOMPARE(w.ReceiveElapsed, 0);
        // His tooltip says why, and when he is tried again: at the next tick.
        const Friend &row = w.Sites.at(0);
        const QString tip = w.Sites.index(0, FriendsList::NicknameColumn).data(Qt::ToolTipRole).toString();
        QVERIFY2(tip.contains(QStringLiteral("no answer within 4 s at ")), qPrintable(tip));
        QVERIFY2(tip.contains(QStringLiteral("failed once: next try after ")
                              + FriendTips::clockText(row.nextTry, w.Sites.now()) + QStringLiteral(" (waits 5 s)")),
                 qPrintable(tip));
    }

    // A friend whose last read failed has a mark of his own, not "never read": a 404, https to a
    // plain web server, a certificate this computer does not trust, nothing at the port, and an
    // Add Site of an address that cannot be read. Each row's tooltip begins with why in plain
    // words, then the address; a screen reader hears "cannot read" after the nickname and why in
    // the cells' description. A friend read before keeps his values under the mark, and says
    // what his last record said; a page that is read but is no record is a read (offline).
    void rowsThatCannotBeReadSayWhy()
    {
        TestCertificates certificates;
        const TestCertificates::Pair pair = certificates.issued(QStringLiteral("IP:127.0.0.1"));
        if (!QFile::exists(pair.certificate))
            QSKIP("openssl cannot make a test certificate here");
        HttpFixture http;
        http.putFile(QStringLiteral("ann.txt"), "Ip: 10.0.0.5:11676 NickName: ann::\r\n");
        http.putFile(QStringLiteral("bob.txt"), "Ip: 10.0.0.6:11676 NickName: bob::\r\n");
        http.putFile(QStringLiteral("welcome.txt"), "<html>Welcome to your new web host</html>");
        HttpFixture https(HttpFixture::Connections::CloseEach, pair.certificate, pair.key);
        https.putFile(QStringLiteral("ann.txt"), "Ip: 10.0.0.5:11676 NickName: ann::\r\n");
        const QString gone = http.url(QStringLiteral("/gone/ZoziRuva.txt"));
        const QString plain = QStringLiteral("https://127.0.0.1:%1/ann.txt").arg(http.port());
        const QString untrusted = https.url(QStringLiteral("/ann.txt"));
        const QString closed = QStringLiteral("http://127.0.0.1:%1/x.txt").arg(closedPort());
        const QString bob = http.url(QStringLiteral("/bob.txt"));
        Workspace ws;
        writeFile(sitesFile(ws), (http.url(QStringLiteral("/ann.txt")) + "\r\n" + gone + "\r\n" + plain + "\r\n"
                                  + untrusted + "\r\n" + closed + "\r\n" + bob + "\r\n"
                                  + http.url(QStringLiteral("/welcome.txt")) + "\r\n").toLatin1());
        TFormMestrel w(ws.config());
        QDateTime now = QDateTime::currentDateTimeUtc();
        w.Sites.setClock([&]() { return now; });
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        refresh(w);
        const QString added = http.url(QStringLiteral("/typo/ZoziRuva.txt"));
        QVERIFY(w.AddSiteAndFetch(added));
        QVERIFY(fetchesDone(w));
        const QString noFile = QStringLiteral(
            "cannot read: the web server has no file at this address: not published there yet, or the address is wrong");

        QAccessibleInterface *table = QAccessible::queryAccessibleInterface(w.ListViewSites);
        QVERIFY(table && table->tableInterface());
        const auto markOf = [&](int row) {
            return w.Sites.index(row, FriendsList::NicknameColumn).data(Qt::DecorationRole).value<QIcon>()
                .pixmap(16).toImage().convertToFormat(QImage::Format_ARGB32);
        };
        const QImage cannotRead = QIcon(QStringLiteral(":/marks/mark-cannotread.png")).pixmap(16).toImage()
                                      .convertToFormat(QImage::Format_ARGB32);
        QVERIFY(!cannotRead.isNull());
        const QImage neverRead = QIcon(QStringLiteral(":/marks/mark-neverread.png")).pixmap(16).toImage()
                                     .convertToFormat(QImage::Format_ARGB32);
        QVERIFY(cannotRead != neverRead);
        const struct {
            int row;
            QString site;
            QString why;
            QString spoken; // the Nickname cell's accessible name
        } failing[] = {
            {1, gone, noFile, QStringLiteral("?, cannot read")},
            {2, plain, QStringLiteral("cannot read: no secure connection could be made: the web server may offer http:// only, not https://"),
             QStringLiteral("?, cannot read")},
            {3, untrusted, QStringLiteral("cannot read: this computer does not trust the web server's certificate (made by the server "
                                          "itself, expired, or for another name)"),
             QStringLiteral("?, cannot read")},
            {4, closed, QStringLiteral("cannot read: nothing answers at this host and port: the address may be wrong, or the web server down"),
             QStringLiteral("?, cannot read")},
            {7, added, noFile, QStringLiteral("cannot read")},
        };
        const auto saysWhy = [&](int row, const QString &site, const QString &why, const QString &spoken) {
            QVERIFY2(markOf(row) == cannotRead, qPrintable(QStringLiteral("row %1").arg(row)));
            for (int column = 0; column < FriendsList::ColumnCount; ++column) {
                const QString tip = w.Sites.index(row, column).data(Qt::ToolTipRole).toString();
                QVERIFY2(tip.startsWith(why + QLatin1Char('\n') + site + QLatin1Char('\n')), qPrintable(tip));
                QAccessibleInterface *cell = table->tableInterface()->cellAt(row, column);
                QVERIFY(cell);
                QVERIFY2(cell->text(QAccessible::Description).startsWith(why + QStringLiteral(" (")),
                         qPrintable(cell->text(QAccessible::Description)));
            }
            QCOMPARE(table->tableInterface()->cellAt(row, FriendsList::NicknameColumn)->text(QAccessible::Name), spoken);
        };
        for (const auto &f : failing)
            saysWhy(f.row, f.site, f.why, f.spoken);
        // Those read are not marked so, and have nothing more to say.
        for (int row : {0, 5, 6}) {
            QVERIFY(markOf(row) != cannotRead);
            QCOMPARE(table->tableInterface()->cellAt(row, FriendsList::SiteColumn)->text(QAccessible::Description), QString());
        }
        QCOMPARE(table->tableInterface()->cellAt(0, FriendsList::NicknameColumn)->text(QAccessible::Name),
                 QStringLiteral("ann, online"));
        QCOMPARE(table->tableInterface()->cellAt(6, FriendsList::NicknameColumn)->text(QAccessible::Name),
                 QStringLiteral("offline"));
        QVERIFY2(w.Sites.index(6, 0).data(Qt::ToolTipRole).toString().contains(
                     QStringLiteral("\noffline: the page read holds no presence record\n")),
                 qPrintable(w.Sites.index(6, 0).data(Qt::ToolTipRole).toString()));

        // Bob's file goes: the next pass cannot read it. His row keeps what it showed, a call
        // still takes it, and it says what his last record said.
        QVERIFY(QFile::remove(http.root() + QStringLiteral("/bob.txt")));
        now = now.addSecs(w.JvSpinEditRefreshRec->value());
        refresh(w);
        QCOMPARE(rowsOf(w).at(5), bob + QStringLiteral("|bob|10.0.0.6:11676"));
        saysWhy(5, bob, noFile, QStringLiteral("bob, cannot read"));
        QVERIFY(w.Sites.index(5, 0).data(Qt::ToolTipRole).toString().contains(
            QLatin1Char('\n') + bob + QStringLiteral("\nlast record read: online\n")));
        QVERIFY(!w.Sites.index(5, 0).data(Qt::ForegroundRole).isValid());
        // Once his last record is older than the limit, the row is greyed as a stale one.
        now = now.addSecs(FriendsList::DefaultStaleAfterSeconds + 1);
        refresh(w);
        QVERIFY(w.Sites.index(5, 0).data(Qt::ForegroundRole).isValid());
        saysWhy(5, bob, noFile, QStringLiteral("bob, cannot read, stale"));
        // Read again, he is online.
        http.putFile(QStringLiteral("bob.txt"), "Ip: 10.0.0.6:11676 NickName: bob::\r\n");
        now = now.addSecs(SiteRefresh::LongestWaitSeconds);
        refresh(w);
        QCOMPARE(table->tableInterface()->cellAt(5, FriendsList::NicknameColumn)->text(QAccessible::Name),
                 QStringLiteral("bob, online"));
        QCOMPARE(table->tableInterface()->cellAt(5, FriendsList::NicknameColumn)->text(QAccessible::Description), QString());
        QVERIFY(!w.Sites.index(5, 0).data(Qt::ForegroundRole).isValid());
    }

    void addSiteDialogControls()
    {
        Workspace ws;
        TFormMestrel w(ws.config());
        TFormAddSite *d = &w.addSiteForm();
        QVERIFY(d);
        QCOMPARE(d->windowTitle(), QStringLiteral("Add Site (user)"));
        QVERIFY(d->windowFlags().testFlag(Qt::Tool));
        QVERIFY(d->LabelUrl->text().startsWith(QStringLiteral("Url : ex : http://")));
        QVERIFY(d->LabelUrl->text().endsWith(QStringLiteral("/rozezizud/ZoziRuva.txt")));
        QCOMPARE(d->LabelUrl->buddy(), d->EditUrl);
        QVERIFY(d->EditUrl->width() >= 265 || d->EditUrl->minimumWidth() >= 265);
        QCOMPARE(d->ButtonOk->text(), QStringLiteral("Ok"));
        QCOMPARE(d->ButtonCancel->text(), QStringLiteral("Cancel"));
        d->show();
        QVERIFY(d->ButtonOk->x() < d->ButtonCancel->x());
        QVERIFY(d->ButtonOk->isDefault());
        QCOMPARE(nextTabStop(d->EditUrl), d->ButtonOk);
        QCOMPARE(nextTabStop(d->ButtonOk), d->ButtonCancel);
        QAccessibleInterface *edit = QAccessible::queryAccessibleInterface(d->EditUrl);
        QVERIFY(edit);
        QVERIFY(!edit->text(QAccessible::Name).isEmpty());
        d->hide();
    }

    // The dialog as the user meets it: shown modally from the main window's button.
    void addSiteThroughTheDialog()
    {
        HttpFixture http;
        http.putFile(QStringLiteral("rozezizud/ZoziRuva.txt"), "Ip: 10.0.0.5:11676 NickName: ann::\r\n");
        const QString good = http.url(QStringLiteral("/rozezizud/ZoziRuva.txt"));
        const QString dead = QStringLiteral("http://127.0.0.1:%1/rozezizud/ZoziRuva.txt").arg(closedPort());
        Workspace ws;
        writeFile(sitesFile(ws), "http://first.example/a.txt\r\n");
        TFormMestrel w(ws.config());
        TFormAddSite *d = &w.addSiteForm();
        QStringList seenInDialog;

        // Ok with an empty address: the message, and the dialog stays open; then a good address.
        meanwhile([&]() {
            QVERIFY(d->isVisible());
            QVERIFY(d->isModal());
            d->EditUrl->clear();
            d->ButtonOk->click();
            QVERIFY(d->isVisible());
            d->EditUrl->setText(good);
            d->ButtonOk->click();
        });
        w.ButtonAddSite->click();
        QVERIFY(!d->isVisible());
        QCOMPARE(shownTexts(), QStringList{QStringLiteral("Please add an Url (User)")});
        QCOMPARE(Dialogs::shown().first().caption, Dialogs::appTitle());
        QCOMPARE(Dialogs::shown().first().icon, Dialogs::Icon::None);

        // Opened again it shows the address typed last; the same address again is refused, and
        // the dialog stays open until Cancel.
        meanwhile([&]() {
            seenInDialog << d->EditUrl->text();
            d->ButtonOk->click();
            QVERIFY(d->isVisible());
            d->ButtonCancel->click();
        });
        w.ButtonAddSite->click();
        QCOMPARE(shownTexts().last(), TFormAddSite::listedMessage());
        // An address that cannot be fetched gives empty columns, not "?".
        meanwhile([&]() {
            d->EditUrl->setText(dead);
            d->ButtonOk->click();
        });
        w.ButtonAddSite->click();
        // Blanks only are an address too.
        meanwhile([&]() {
            d->EditUrl->setText(QStringLiteral("   "));
            d->ButtonOk->click();
        });
        w.ButtonAddSite->click();
        // Cancel changes nothing.
        meanwhile([&]() {
            d->EditUrl->setText(QStringLiteral("http://never.example/"));
            d->ButtonCancel->click();
        });
        w.ButtonAddSite->click();
        QVERIFY(fetchesDone(w));

        QCOMPARE(seenInDialog, QStringList{good});
        QCOMPARE(rowsOf(w), (QStringList{QStringLiteral("http://first.example/a.txt|?|?"),
                                         good + "|ann|10.0.0.5:11676", dead + "||", QStringLiteral("   ||")}));
        QCOMPARE(requestsFor(http, QStringLiteral("/rozezizud/ZoziRuva.txt")), 1);
        QCOMPARE(d->EditUrl->text(), QStringLiteral("http://never.example/"));
        // Each add has written the list.
        QCOMPARE(readFile(sitesFile(ws)),
                 "http://first.example/a.txt\r\n" + good.toLatin1() + "\r\n" + dead.toLatin1() + "\r\n   \r\n");
    }

    // A pasted address can hold a line break, which no line of the list file can: the row shows
    // the address as the next start will read it back, one row.
    void pastedLineBreakStaysOneRow()
    {
        Workspace ws;
        writeFile(sitesFile(ws), QByteArray());
        TFormMestrel w(ws.config());
        TFormAddSite *d = &w.addSiteForm();
        const QString dead = QStringLiteral("http://127.0.0.1:%1/a.txt").arg(closedPort());
        meanwhile([&]() {
            d->EditUrl->setText(dead + QStringLiteral("\r\nhttp://127.0.0.1:1/b.txt"));
            d->ButtonOk->click();
        });
        w.ButtonAddSite->click();
        QVERIFY(fetchesDone(w));
        const QString joined = dead + QStringLiteral("http://127.0.0.1:1/b.txt");
        QCOMPARE(rowsOf(w), QStringList{joined + "||"});
        w.SaveSitesList();
        QCOMPARE(readFile(sitesFile(ws)), joined.toLatin1() + "\r\n");
    }

    // A friend is listed once. An address in the list already, however it reaches the dialog
    // (typed and Ok clicked or Enter pressed, an invitation link pasted, an invitation link
    // opened), is refused: the dialog says so in a box (read by a screen reader as the dialog's
    // alert), stays open with the address to change, and adds, fetches and writes nothing;
    // Escape closes it. Another address is still added.
    void listedAddressIsNotAddedAgain_data()
    {
        QTest::addColumn<QString>("way");
        QTest::newRow("typed, Ok clicked") << "click";
        QTest::newRow("typed, Enter pressed") << "enter";
        QTest::newRow("an invitation link pasted") << "pasted link";
        QTest::newRow("an invitation link opened") << "opened link";
    }

    void listedAddressIsNotAddedAgain()
    {
        QFETCH(QString, way);
        HttpFixture http;
        http.putFile(QStringLiteral("~ann/ZoziRuva.txt"), "Ip: 10.0.0.5:11676 NickName: ann::\r\n");
        const QString ann = http.url(QStringLiteral("/~ann/ZoziRuva.txt"));
        const QString link = QStringLiteral("dorvane:add?url=%1&name=Ann").arg(QString::fromLatin1(QUrl::toPercentEncoding(ann)));
        Workspace ws;
        const QByteArray file = ann.toLatin1() + "\r\n";
        writeFile(sitesFile(ws), file);
        TFormMestrel w(ws.config());
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        TFormAddSite *d = &w.addSiteForm();
        QCOMPARE(w.listedRow(ann), 0);
        QCOMPARE(w.listedRow(ann + QLatin1Char(' ')), -1);

        bool stayedOpen = false;
        QStringList boxes;
        const auto refuse = [&]() {
            if (way == QLatin1String("enter")) {
                d->EditUrl->setFocus();
                QTest::keyClick(d->EditUrl, Qt::Key_Return);
            } else {
                QTest::mouseClick(d->ButtonOk, Qt::LeftButton);
            }
            stayedOpen = d->isVisible() && d->focusWidget() == d->EditUrl;
            boxes = shownTexts();
            QTest::keyClick(d, Qt::Key_Escape);
        };
        if (way == QLatin1String("opened link")) {
            w.OpenInvitation(link);
            QVERIFY(QTest::qWaitFor([&]() { return d->isVisible(); }, 10000));
            QCOMPARE(d->EditUrl->text(), ann);
            QCOMPARE(d->LabelInvitation->text(), QStringLiteral("An invitation from Ann. It is in your list already."));
            QCOMPARE(d->accessibleDescription(), d->LabelInvitation->text());
            refuse();
            QVERIFY(QTest::qWaitFor([&]() { return !d->isVisible(); }, 5000));
        } else {
            meanwhile([&]() {
                d->EditUrl->setText(way == QLatin1String("pasted link") ? link : ann);
                refuse();
            });
            w.ButtonAddSite->click();
        }
        QVERIFY(stayedOpen);
        QCOMPARE(boxes, QStringList{TFormAddSite::listedMessage()});
        QCOMPARE(Dialogs::shown().last().icon, Dialogs::Icon::None);
        QCOMPARE(Dialogs::shown().last().caption, Dialogs::appTitle());
        QVERIFY(!d->isVisible());
        QVERIFY(fetchesDone(w));
        QCOMPARE(rowsOf(w), QStringList{ann + "|?|?"});
        QCOMPARE(requestsFor(http, QStringLiteral("/~ann/ZoziRuva.txt")), 0);
        QCOMPARE(readFile(sitesFile(ws)), file);

        // An address that differs by a character is another friend's.
        const QString other = http.url(QStringLiteral("/~ann/ZoziRuva.txt?2"));
        meanwhile([&]() {
            d->EditUrl->setText(other);
            d->ButtonOk->click();
        });
        w.ButtonAddSite->click();
        QVERIFY(fetchesDone(w));
        QCOMPARE(rowsOf(w), (QStringList{ann + "|?|?", other + "|ann|10.0.0.5:11676"}));
    }

    // Ok closes the dialog at once: the new row is in the list with empty columns while its fetch
    // waits, a pass meanwhile treats it like any other row, and the dialog's answer fills it. A
    // second Ok that reaches the closed dialog adds nothing.
    void okClosesTheDialogBeforeTheAnswer()
    {
        HttpFixture http;
        http.route(QStringLiteral("/slow.txt"), 200, QStringLiteral("OK"), "Ip: 1.2.3.4:5 NickName: sl::",
                   {{"until", "release"}});
        Workspace ws;
        writeFile(sitesFile(ws), QByteArray());
        TFormMestrel w(ws.config());
        TFormAddSite *d = &w.addSiteForm();
        const QString url = http.url(QStringLiteral("/slow.txt"));
        meanwhile([&]() {
            d->EditUrl->setText(url);
            d->ButtonOk->click();
            d->ButtonOk->click();
        });
        w.ButtonAddSite->click();
        QVERIFY(!d->isVisible());
        QVERIFY(QTest::qWaitFor([&]() { return requestsFor(http, "/slow.txt") == 1; }, 20000));
        QCOMPARE(rowsOf(w), QStringList{url + "||"});
        QVERIFY(w.RefreshSites());
        QVERIFY(QTest::qWaitFor([&]() { return requestsFor(http, "/slow.txt") == 2; }, 20000));
        QCOMPARE(rowsOf(w), QStringList{url + "||"});
        writeFile(http.root() + QStringLiteral("/release"), "go");
        QVERIFY(fetchesDone(w));
        QVERIFY(!w.receiving());
        QCOMPARE(rowsOf(w), QStringList{url + "|sl|1.2.3.4:5"});
        QVERIFY(d->ButtonOk->isEnabled());
    }

    // Closing (answered Yes) while a pass and an Add Site fetch wait on a server that never
    // answers: the window closes and goes at once, the list is saved with the row shown as it
    // was, and no answer reaches it afterwards.
    void closeWhileFetchesWait()
    {
        HttpFixture http;
        http.route(QStringLiteral("/silent.txt"), 200, QStringLiteral("OK"), "", {{"hang", true}});
        http.route(QStringLiteral("/silent2.txt"), 200, QStringLiteral("OK"), "", {{"hang", true}});
        Workspace ws;
        const QString silent = http.url(QStringLiteral("/silent.txt"));
        const QString added = http.url(QStringLiteral("/silent2.txt"));
        writeFile(sitesFile(ws), silent.toLatin1() + "\r\n");
        auto w = std::make_unique<TFormMestrel>(ws.config());
        w->show();
        QVERIFY(QTest::qWaitFor([&]() { return w->activated(); }, 20000));
        QVERIFY(w->AddSiteAndFetch(added));
        QVERIFY(w->RefreshSites());
        // The added row's own fetch, and the pass's over both rows.
        QVERIFY(QTest::qWaitFor([&]() { return requestsFor(http, "/silent.txt") == 1 && requestsFor(http, "/silent2.txt") == 2; },
                                20000));
        Dialogs::clearShown();
        Dialogs::setNextAnswer(Dialogs::Answer::Yes);
        QElapsedTimer clock;
        clock.start();
        QVERIFY(w->close());
        w.reset();
        QVERIFY2(clock.elapsed() < 3000, qPrintable(QString::number(clock.elapsed())));
        QTest::qWait(100);
        QCOMPARE(shownTexts(), QStringList{QStringLiteral("Are you sure that you want to exit?")});
        QCOMPARE(readFile(sitesFile(ws)), silent.toLatin1() + "\r\n" + added.toLatin1() + "\r\n");
    }

    // What a friend's server answered (a reason phrase holding markup) and the address typed
    // for him (which may hold markup too, and begins the tooltip) show in the row's tooltip as
    // the text they are.
    void rowToolTipShownAsText_data()
    {
        QTest::addColumn<QString>("query");
        QTest::newRow("markup in the reply") << "";
        QTest::newRow("markup in the address too") << "?<b>bold</b>";
    }

    void rowToolTipShownAsText()
    {
        QFETCH(QString, query);
        HttpFixture http;
        http.route(QStringLiteral("/f.txt"), 404, QStringLiteral("<b>Gone</b> &amp; away"), "x");
        Workspace ws;
        const QString site = http.url(QStringLiteral("/f.txt")) + query;
        writeFile(sitesFile(ws), site.toLatin1() + "\r\n");
        TFormMestrel w(ws.config());
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        refresh(w);
        const QModelIndex row = w.Sites.index(0, FriendsList::NicknameColumn);
        const QString tip = row.data(Qt::ToolTipRole).toString();
        // Why the row cannot be read, then the address.
        QVERIFY2(tip.startsWith(FriendTips::cannotReadLine(w.Sites.at(0)) + QLatin1Char('\n') + site + QLatin1Char('\n')),
                 qPrintable(tip));
        QVERIFY2(tip.contains(QLatin1String("404 <b>Gone</b> &amp; away")), qPrintable(tip));
        const QPoint at = w.ListViewSites->visualRect(row).center();
        QHelpEvent help(QEvent::ToolTip, at, w.ListViewSites->viewport()->mapToGlobal(at));
        QCoreApplication::sendEvent(w.ListViewSites->viewport(), &help);
        QVERIFY(QTest::qWaitFor([]() { return QToolTip::isVisible(); }, 5000));
        QCOMPARE(toolTipShows(QToolTip::text()), tip);
        QToolTip::hideText();
    }

    void removeSite()
    {
        Workspace ws;
        writeFile(sitesFile(ws), "a\r\nb\r\nc\r\n");
        TFormMestrel w(ws.config());
        w.ButtonRemove->click();
        QCOMPARE(shownTexts(), QStringList{QStringLiteral("Please select an site to detete")});
        QCOMPARE(Dialogs::shown().first().caption, Dialogs::appTitle());
        QCOMPARE(w.Sites.size(), 3);

        Dialogs::clearShown();
        w.SetItemIndex(1);
        w.ButtonRemove->click();
        QCOMPARE(shownTexts(), QStringList());
        QCOMPARE(rowsOf(w), (QStringList{"a|?|?", "c|?|?"}));
        QCOMPARE(w.ItemIndex(), -1);
        // Written at once.
        QCOMPARE(readFile(sitesFile(ws)), QByteArray("a\r\nc\r\n"));
    }

    // An add or a remove writes the list at once, so a crash or kill -9 loses neither; when the
    // list cannot be written the user is told which file, why, and what becomes of the change,
    // and the window keeps the change.
    void changeSavedAtOnce_data()
    {
        QTest::addColumn<bool>("add");
        QTest::addColumn<bool>("blocked"); // a folder where the list file was
        QTest::newRow("add") << true << false;
        QTest::newRow("remove") << false << false;
        QTest::newRow("add, cannot be written") << true << true;
        QTest::newRow("remove, cannot be written") << false << true;
    }

    void changeSavedAtOnce()
    {
        QFETCH(bool, add);
        QFETCH(bool, blocked);
        Workspace ws;
        writeFile(sitesFile(ws), "a\r\nb\r\n");
        TFormMestrel w(ws.config());
        QCOMPARE(shownTexts(), QStringList());
        if (blocked) {
            QVERIFY(QFile::remove(sitesFile(ws)));
            QVERIFY(QDir().mkpath(sitesFile(ws)));
        }
        const QString url = QStringLiteral("http://127.0.0.1:%1/c").arg(closedPort());
        if (add) {
            w.AddSiteAndFetch(url);
        } else {
            w.SetItemIndex(0);
            w.ButtonRemove->click();
        }
        QVERIFY(fetchesDone(w));
        QCOMPARE(w.Sites.size(), add ? 3 : 1);
        if (!blocked) {
            QCOMPARE(shownTexts(), QStringList());
            QCOMPARE(readFile(sitesFile(ws)), add ? "a\r\nb\r\n" + url.toLatin1() + "\r\n" : QByteArray("b\r\n"));
            return;
        }
        QCOMPARE(shownTexts(), QStringList{QStringLiteral("The friend was %1, but the friends list could not be saved "
                                                          "to \"%2\": %3.\n\nThe list is saved again at the next "
                                                          "change and at the close.")
                                               .arg(add ? "added" : "removed",
                                                    shownPath(QFileInfo(sitesFile(ws)).absoluteFilePath()),
                                                    QString::fromLocal8Bit(FileError::describe(EISDIR)))});
        QCOMPARE(Dialogs::shown().first().icon, Dialogs::Icon::Error);
        QVERIFY(QFileInfo(sitesFile(ws)).isDir());
    }
};

QTEST_MAIN(TestReceiver)
#include "tst_receiver.moc"
