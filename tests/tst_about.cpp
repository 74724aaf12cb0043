// The About window: its controls and texts, pictures, links, keyboard and screen-reader use, and
// the "Check Version" button against a real loopback server.

#include "DialogSupport.h"
#include "TestSupport.h"

#include "about/LinkLabel.h"
#include "about/UnitAbout.h"
#include "about/Updater.h"
#include "app/UnitMestrel.h"
#include "platform/Dialogs.h"
#include "platform/HttpClient.h"
#include "platform/Network.h"
#include "platform/Shell.h"

#include <QAccessible>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QTimer>
#include <QUrl>
#include <QUrlQuery>

using namespace TestSupport;

namespace {
// The fixture's reply is set under this path, so the version check has to ask for exactly this
// path to get it.
const QString PagePath = QStringLiteral("/Brasko/Versions/DorvaneVersion.html");

} // namespace

class TestAbout : public QObject
{
    Q_OBJECT

    QStringList Opened;
    // Shared by the tests and longer lived than the windows they make on it, so leavingMidCheck()
    // can still ask it for pending requests after its window has been destroyed.
    Network Net;

    // Focus and key tests need a window that is really active, not just shown. QVERIFY returns
    // from this helper alone, so after a failure here the calling test still runs on, though it is
    // marked as failed.
    static void activate(QWidget &window)
    {
        window.show();
        QApplication::setActiveWindow(&window);
        QVERIFY(QTest::qWaitForWindowActive(&window));
    }

private slots:
    void initTestCase()
    {
        HttpClient::globalInit();
        // No one is there to press a button, so dialogs must answer by themselves; a test picks
        // the reply with setNextAnswer().
        Dialogs::setAutomatic(true);
        Shell::setOpenUrlHook([this](const QString &url) { Opened << url; });
    }

    void init()
    {
        Dialogs::clearShown();
        Opened.clear();
    }

    void windowAndTexts()
    {
        // The host is only a placeholder for the constructor here: this test never clicks "Check
        // Version", so nothing connects to it.
        TFormAbout about(Net, QStringLiteral("127.0.0.1:1"));
        QCOMPARE(about.windowTitle(), QStringLiteral("About"));
        QCOMPARE(about.size(), QSize(632, 469));
        // Equal minimum and maximum sizes mean that the user cannot resize the window, which the
        // fixed places in geometry_data() rely on.
        QCOMPARE(about.minimumSize(), about.maximumSize());
        QVERIFY(!(about.windowFlags() & Qt::WindowMaximizeButtonHint));
        QVERIFY(about.windowFlags() & Qt::WindowMinimizeButtonHint);
        QVERIFY(about.windowFlags() & Qt::WindowSystemMenuHint);
        QCOMPARE(about.LabelVersion->text(), QStringLiteral("1.2"));
        QCOMPARE(about.Label3->text(), QStringLiteral("Current version :"));
        QCOMPARE(about.Label8->text(), QStringLiteral("Made by :"));
        QCOMPARE(about.LabelMadeByZelkora->text(), QStringLiteral("Zelkora"));
        QCOMPARE(about.Label4->text(), QStringLiteral("Special Thanks to :"));
        QCOMPARE(about.ButtonCheckVersion->text(), QStringLiteral("Check Version"));
        QVERIFY(!about.Label2->text().trimmed().isEmpty());
        // "Visit the official site", a blank, the maker's domain and "/Brasko".
        const QString visit = about.Button1->text();
        // "Visit the official site " is 24 characters long, so mid(24) is the address as shown. It
        // has to be the tail of ProductFamilyUrl, which lets the button leave out the scheme.
        QVERIFY2(visit.startsWith(QStringLiteral("Visit the official site ")) && visit.endsWith(QStringLiteral("/Brasko"))
                     && QString::fromLatin1(ProductFamilyUrl).endsWith(visit.mid(24)),
                 qPrintable(visit));
        // Rozezizud's maker, a blank and its home page's full address.
        const QString thanks = about.Label5->text();
        // The length must exceed the address plus its blank, so at least one character of a name
        // has to stand before them.
        QVERIFY2(thanks.endsWith(QLatin1Char(' ') + QLatin1String(RozezizudHomeUrl))
                     && thanks.size() > int(strlen(RozezizudHomeUrl)) + 1,
                 qPrintable(thanks));
        QVERIFY(QString::fromLatin1(RozezizudHomeUrl).endsWith(QStringLiteral("/rozezizud/")));
        QVERIFY(QString::fromLatin1(MakerSiteUrl).startsWith(QStringLiteral("http://")));
        // Resolving "/Brasko" against the maker's site keeps its scheme and host and replaces the
        // path, so the two constants cannot drift apart unnoticed.
        QCOMPARE(QString::fromLatin1(ProductFamilyUrl), QUrl(QString::fromLatin1(MakerSiteUrl)).resolved(QUrl("/Brasko")).toString());
        QCOMPARE(about.LabelMadeByZelkora->font().bold(), true);
        QCOMPARE(about.LabelMadeByZelkora->font().underline(), true);
        QCOMPARE(about.LabelMadeByZelkora->palette().color(QPalette::WindowText), QColor(0, 0, 255));
        QVERIFY(about.Label5->font().bold());
        QVERIFY(about.Label3->font().bold() && about.LabelVersion->font().bold());
    }

    void description()
    {
        TFormAbout about(Net, QStringLiteral("127.0.0.1:1"));
        const QString text = about.Label1->text();
        // The paragraphs are parted by bare carriage returns. A line feed would slip through the
        // split below and stay inside a paragraph, so it is ruled out first.
        QVERIFY(!text.contains(QLatin1Char('\n')));
        const QStringList paragraphs = text.split(QLatin1Char('\r'));
        QCOMPARE(paragraphs.size(), 4);
        QVERIFY(paragraphs[0].startsWith(QStringLiteral("Dorvane is an IP publisher for Rozezizud")));
        QCOMPARE(paragraphs[1], QStringLiteral("Dorvane can be used as a General Ip publisher too."));
        QVERIFY(paragraphs[2].startsWith(QStringLiteral("The official site is : ")));
        QVERIFY(paragraphs[2].endsWith(QStringLiteral(" .")));
        QVERIFY(paragraphs[3].startsWith(QStringLiteral("For any suggestions please mail me at ")));
        QVERIFY(paragraphs[3].endsWith(QStringLiteral(" .")) && paragraphs[3].contains(QLatin1Char('@')));
        QVERIFY(about.Label1->wordWrap());
    }

    void userGuide()
    {
        TFormAbout about(Net, QStringLiteral("127.0.0.1:1"));
        QVERIFY(about.Memo1->isReadOnly());
        QCOMPARE(about.Memo1->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
        QCOMPARE(about.Memo1->lineWrapMode(), QPlainTextEdit::WidgetWidth);
        const QStringList lines = about.Memo1->toPlainText().split(QLatin1Char('\n'));
        // The count is checked before the indexing below, which would run past the end of a
        // shorter guide.
        QCOMPARE(lines.size(), 31);
        const QMap<int, QString> given{
            {1, "Requirements : "},
            {4, "highly reccomend to not use your official web site with Dorvane because does heavy use of ftp."},
            {5, ""},
            {6, "Functionality : "},
            {7, "Dorvane does two things in parallel."},
            {8, "a) Publish your ip in your web host via ftp"},
            {10, "Doing this you can see which friend is online and which is offline and if it is "},
            {11, "ONLINE you can call him by pressing the call button. "},
            {12, "If you want to go offline you just have to press the OFFLINE button . "},
            {13, ""},
            {14, "Set Up : "},
            {15, "1. Install RozeZizud"},
            {17, "3. Log in to your web host with a ftp client and create an empty folder like rozezizud."},
            {18, "3. Unzip Dorvane"},
            {19, "4. Configure Dorvane (ftp host , user name , password , port , path , filename , auto-online , nickname and rozezizud "},
            {20, "port)"},
            {21, "At path you must add a backslash. Example : rozezizud\\ "},
            {22, "5. Set the rozezizud path (where is located rozezizud164.exe)"},
            {23, "6. Now close the Dorvane, by doing this you save all the data"},
            {24, "7. Re open Dorvane"},
            {25, ""},
            {26, "You are done ! Your Dorvane data is located at : "},
            {29, ""},
            {30, "All your rozezizud friends now have to do the same. You just have to add their feeds in your Dorvane list, "},
            {31, "this can be done by clicking on add site (user) button and add your friend's url."},
        };
        for (auto it = given.begin(); it != given.end(); ++it)
            QCOMPARE(lines[it.key() - 1], it.value());
        QVERIFY(lines[1].contains(QLatin1Char('(') + QLatin1String(RozezizudHomeUrl) + QLatin1Char(')')));
        QVERIFY(lines[1].contains(QStringLiteral("freeware")));
        QVERIFY(lines[2].endsWith(QStringLiteral(". I ")));
        QVERIFY(lines[8].startsWith(QStringLiteral("b) ")));
        QVERIFY(lines[15].startsWith(QStringLiteral("2. ")));
        QVERIFY(lines[26].endsWith(QStringLiteral("/PATH/FILE_NAME.TXT for example : ")));
        QVERIFY(lines[27].endsWith(QStringLiteral("/rozezizud/ZoziRuva.txt")));
    }

    // Every line of the description is shown whole, above the version line.
    void descriptionShownWhole()
    {
        TFormAbout about(Net, QStringLiteral("127.0.0.1:1"));
        about.show();
        QVERIFY(QTest::qWaitForWindowExposed(&about));
        QLabel *label = about.Label1;
        QVERIFY2(label->heightForWidth(label->width()) <= label->height(),
                 qPrintable(QStringLiteral("%1 px of text in %2 px").arg(label->heightForWidth(label->width())).arg(label->height())));
        QVERIFY(label->geometry().bottom() < about.Label3->y());
    }

    void geometry_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QRect>("place");
        // True for labels whose width follows the font in use; their listed width is then a
        // minimum, while position and height stay exact.
        QTest::addColumn<bool>("growsWithText");
        QTest::newRow("Image1") << "Image1" << QRect(8, 4, 81, 81) << false;
        QTest::newRow("Label2") << "Label2" << QRect(24, 88, 55, 13) << true;
        QTest::newRow("Label8") << "Label8" << QRect(8, 102, 47, 13) << true;
        QTest::newRow("LabelMadeByZelkora") << "LabelMadeByZelkora" << QRect(56, 102, 46, 13) << true;
        QTest::newRow("Label1") << "Label1" << QRect(104, 8, 497, 89) << false;
        QTest::newRow("Label3") << "Label3" << QRect(224, 112, 95, 13) << true;
        QTest::newRow("LabelVersion") << "LabelVersion" << QRect(320, 112, 19, 13) << true;
        QTest::newRow("Memo1") << "Memo1" << QRect(8, 136, 617, 257) << false;
        QTest::newRow("Button1") << "Button1" << QRect(8, 400, 289, 25) << false;
        QTest::newRow("ButtonCheckVersion") << "ButtonCheckVersion" << QRect(424, 400, 201, 25) << false;
        QTest::newRow("Label4") << "Label4" << QRect(8, 436, 92, 13) << true;
        QTest::newRow("Label5") << "Label5" << QRect(8, 450, 211, 13) << true;
        QTest::newRow("ImageDonate") << "ImageDonate" << QRect(560, 431, 65, 33) << false;
    }

    void geometry()
    {
        QFETCH(QString, name);
        QFETCH(QRect, place);
        QFETCH(bool, growsWithText);
        TFormAbout about(Net, QStringLiteral("127.0.0.1:1"));
        auto *widget = about.findChild<QWidget *>(name);
        QVERIFY(widget);
        QCOMPARE(widget->pos(), place.topLeft());
        // The description may grow down for its text (descriptionShownWhole).
        if (name == QLatin1String("Label1"))
            QVERIFY(widget->height() >= place.height());
        else
            QCOMPARE(widget->height(), place.height());
        if (growsWithText)
            QVERIFY(widget->width() >= place.width());
        else
            QCOMPARE(widget->width(), place.width());
        QVERIFY(about.rect().contains(widget->geometry()));
    }

    void pictures()
    {
        TFormAbout about(Net, QStringLiteral("127.0.0.1:1"));
        const QPixmap brellum = about.Image1->pixmap();
        const QPixmap donate = about.ImageDonate->pixmap();
        // The picture is 99 pixels high while geometry_data() gives its label 81. Without scaling
        // it does not fit, so the top-left alignment checked below decides which part is seen.
        QCOMPARE(brellum.size(), QSize(78, 99));
        QCOMPARE(donate.size(), QSize(62, 30));
        QVERIFY(!about.Image1->hasScaledContents());
        QCOMPARE(about.Image1->alignment(), Qt::AlignLeft | Qt::AlignTop);
        QCOMPARE(about.ImageDonate->alignment(), Qt::AlignLeft | Qt::AlignTop);
        // Shown, closed and shown again: still the pictures and description of the creation.
        const QString description = about.Label1->text();
        about.show();
        about.close();
        about.show();
        // A cache key belongs to one pixmap's data, so a picture loaded again on showing would get
        // a new key even if it looked the same. Equal keys show that the first ones were kept.
        QCOMPARE(about.Image1->pixmap().cacheKey(), brellum.cacheKey());
        QCOMPARE(about.ImageDonate->pixmap().cacheKey(), donate.cacheKey());
        QCOMPARE(about.Label1->text(), description);
    }

    void links_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("url");
        // One row per clickable widget: the object name, then the address it has to open. Button1
        // is a push button and the others are labels, yet links() puts all of them through the
        // same steps.
        QTest::newRow("made by") << "LabelMadeByZelkora" << QString::fromLatin1(MakerSiteUrl);
        QTest::newRow("official site") << "Button1" << QString::fromLatin1(ProductFamilyUrl);
        QTest::newRow("thanks") << "Label5" << QString::fromLatin1(RozezizudHomeUrl);
        QTest::newRow("donate") << "ImageDonate" << QString::fromLatin1(DonationUrl);
    }

    // By mouse, by keyboard and through the screen reader's press action; the window stays open.
    void links()
    {
        QFETCH(QString, name);
        QFETCH(QString, url);
        TFormAbout about(Net, QStringLiteral("127.0.0.1:1"));
        activate(about);
        auto *widget = about.findChild<QWidget *>(name);
        QVERIFY(widget);
        QCOMPARE(widget->cursor().shape(), Qt::PointingHandCursor);

        QTest::mouseClick(widget, Qt::LeftButton);
        // The entire list is compared, not just its last entry, so a click that opened the address
        // twice would fail as well.
        QCOMPARE(Opened, QStringList{url});

        // Space goes to the widget only after it takes the focus, so this also shows that the
        // labels can be used without a mouse.
        widget->setFocus();
        QTest::keyClick(widget, Qt::Key_Space);
        QCOMPARE(Opened, (QStringList{url, url}));

        QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(widget);
        QVERIFY(iface);
        QVERIFY(!iface->text(QAccessible::Name).isEmpty());
        QVERIFY(iface->actionInterface());
        // The press action takes the same route as assistive software, which sends no mouse or key
        // event. A label without an action interface would already have failed at the check above.
        iface->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
        // A button's press action animates the click before it fires.
        QTRY_COMPARE(Opened, (QStringList{url, url, url}));
        QVERIFY(about.isVisible());
        // Strict mode rejects an address with stray characters that the tolerant parser would
        // quietly repair.
        QVERIFY(QUrl(url, QUrl::StrictMode).isValid());
        QVERIFY(QUrl(url).host().endsWith(QStringLiteral(".example.com"))
                || QUrl(url).host().endsWith(QStringLiteral(".example.org"))
                || QUrl(url).host().endsWith(QStringLiteral(".example.net")));
    }

    void accessibleNames_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("role");
        QTest::addColumn<QString>("accessibleName");
        // An empty last column means that the exact name is not compared, only that there is one
        // of some length.
        QTest::newRow("picture") << "Image1" << int(QAccessible::Graphic) << "";
        QTest::newRow("guide") << "Memo1" << int(QAccessible::EditableText) << "User guide";
        QTest::newRow("made by") << "LabelMadeByZelkora" << int(QAccessible::Link) << "Zelkora";
        QTest::newRow("thanks") << "Label5" << int(QAccessible::Link) << "";
        QTest::newRow("donate") << "ImageDonate" << int(QAccessible::Link) << "Donate";
    }

    void accessibleNames()
    {
        QFETCH(QString, name);
        QFETCH(int, role);
        QFETCH(QString, accessibleName);
        TFormAbout about(Net, QStringLiteral("127.0.0.1:1"));
        auto *widget = about.findChild<QWidget *>(name);
        QVERIFY(widget);
        QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(widget);
        QVERIFY(iface);
        QCOMPARE(int(iface->role()), role);
        const QString spoken = iface->text(QAccessible::Name);
        // At least three characters are needed once blanks are trimmed, so a widget with no name,
        // or with a mere symbol, fails and is named in the message.
        QVERIFY2(spoken.trimmed().size() > 2, qPrintable(name));
        if (!accessibleName.isEmpty())
            QCOMPARE(spoken, accessibleName);
    }

    void focusOrder()
    {
        TFormAbout about(Net, QStringLiteral("127.0.0.1:1"));
        activate(about);
        // Button1 has the focus as soon as the window opens, and the expected order starts from
        // there.
        QCOMPARE(QApplication::focusWidget(), about.Button1);
        // Button1 comes last because the sixth Tab must lead back to where the focus began, which
        // shows that the chain is closed and holds no other stop.
        const QList<QWidget *> order{about.ButtonCheckVersion, about.Memo1, about.LabelMadeByZelkora,
                                     about.Label5, about.ImageDonate, about.Button1};
        for (QWidget *expected : order) {
            // The key goes to whatever has the focus at that moment. The guide is one of the
            // stops, so it has to pass Tab on rather than keep it as a text editor would.
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            QCOMPARE(QApplication::focusWidget(), expected);
        }
    }

    // The donation address exactly as written: its path, its query's keys in order, and the
    // "@", "." and "-" inside values written as %40, %2e and %2d.
    void donationAddress()
    {
        const QString address = QString::fromLatin1(DonationUrl);
        const QUrl url(address, QUrl::StrictMode);
        QVERIFY(url.isValid());
        QCOMPARE(url.scheme(), QStringLiteral("https"));
        QCOMPARE(url.path(), QStringLiteral("/cgi-bin/webscr"));
        QStringList keys;
        QMap<QString, QString> values;
        // The query is cut from the raw text instead of being read through QUrl, so that percent
        // escapes are compared as written. In "charset=UTF%2d8" the part before the first "=" is
        // the key and all the rest is the value.
        for (const QString &pair : address.section(QLatin1Char('?'), 1).split(QLatin1Char('&'))) {
            keys << pair.section(QLatin1Char('='), 0, 0);
            values[keys.last()] = pair.section(QLatin1Char('='), 1);
        }
        // The list keeps order and repeats, which the sorted map loses: a key given twice would
        // stand here twice and fail.
        QCOMPARE(keys, (QStringList{"cmd", "business", "item_name", "no_shipping", "no_note", "tax",
                                    "currency_code", "lc", "bn", "charset"}));
        QCOMPARE(values["cmd"], QStringLiteral("_xclick"));
        QCOMPARE(values["item_name"], QStringLiteral("Zelkora"));
        QCOMPARE(values["no_shipping"], QStringLiteral("0"));
        QCOMPARE(values["no_note"], QStringLiteral("1"));
        QCOMPARE(values["tax"], QStringLiteral("0"));
        QCOMPARE(values["currency_code"], QStringLiteral("EUR"));
        QCOMPARE(values["lc"], QStringLiteral("GB"));
        QCOMPARE(values["charset"], QStringLiteral("UTF%2d8"));
        // Only values are held to this rule. The check runs on the undecoded text, so a plain
        // character shows up and an escaped one does not.
        for (const QString &value : values) {
            QVERIFY2(!value.contains(QLatin1Char('@')) && !value.contains(QLatin1Char('.'))
                         && !value.contains(QLatin1Char('-')),
                     qPrintable(value));
        }
        // The decoded text has to look like a mail address, while the raw text must hold the
        // escapes. The comparison minds case, so "%2E" would not do for "%2e".
        const QString account = QUrl::fromPercentEncoding(values["business"].toLatin1());
        QVERIFY2(account.contains(QLatin1Char('@')) && account.contains(QLatin1Char('.'))
                     && values["business"].contains(QStringLiteral("%40"))
                     && values["business"].contains(QStringLiteral("%2e")),
                 qPrintable(values["business"]));
        QVERIFY(!values["bn"].isEmpty());
    }

    void checkVersionClick_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("reason");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QStringList>("texts");
        QTest::addColumn<QStringList>("opened");
        QTest::newRow("same version") << 200 << "OK" << QByteArray("1.2")
                                      << QStringList{"No updates found."} << QStringList();
        QTest::newRow("another version, Yes") << 200 << "OK" << QByteArray("1.3")
                                              << QStringList{"Update Found. Version :1.3\rUpdate Now ?"}
                                              << QStringList{QString::fromLatin1(SoftwarePageUrl)};
        QTest::newRow("same version, with a line end") << 200 << "OK" << QByteArray("1.2\r\n")
                                                       << QStringList{"No updates found."} << QStringList();
        QTest::newRow("a page of 1 MiB") << 200 << "OK" << QByteArray(1 << 20, '9')
                                         << QStringList{"The version page could not be read as a version: it is "
                                                        "longer than 32 bytes."}
                                         << QStringList();
        QTest::newRow("server down") << 404 << "Not Found" << QByteArray()
                                     << QStringList{"Server Down. Retry later. Error : 404 Not Found"}
                                     << QStringList();
    }

    void checkVersionClick()
    {
        QFETCH(int, status);
        QFETCH(QString, reason);
        QFETCH(QByteArray, body);
        QFETCH(QStringList, texts);
        QFETCH(QStringList, opened);
        HttpFixture server;
        server.route(PagePath, status, reason, body);
        TFormAbout about(Net, server.hostPort());
        activate(about);
        // Set for every row, though only the update question needs it: in the other rows Opened
        // must stay empty even with Yes waiting.
        Dialogs::setNextAnswer(Dialogs::Answer::Yes);
        QTest::mouseClick(about.ButtonCheckVersion, Qt::LeftButton);
        // The click only starts the check. qWaitFor keeps the event loop running so that the reply
        // can arrive, and a count of 0 means that the updater has finished, so its dialog is on
        // record.
        QVERIFY(QTest::qWaitFor([]() { return TUpdater::Count() == 0; }, 20000));
        QCOMPARE(shownTexts(), texts);
        QCOMPARE(Opened, opened);
        QCOMPARE(TUpdater::Count(), 0);
        QVERIFY(about.isVisible());
    }

    // The click returns at once and the window stays live while the check waits for a slow
    // server: a second click gets "Max Updaters created", the first check still ends with its
    // own outcome, and the next click afterwards is not refused.
    void secondClickDuringSlowCheck()
    {
        HttpFixture server;
        // "until" makes the server hold its reply until a file of that name, here "release",
        // appears in its folder. The test thus decides when the check ends, without relying on a
        // delay.
        server.route(PagePath, 200, QStringLiteral("OK"), "1.2", QJsonObject{{"until", "release"}});
        TFormAbout about(Net, server.hostPort());
        activate(about);

        QTest::mouseClick(about.ButtonCheckVersion, Qt::LeftButton);
        // A count of 1 straight after the click shows that the check is under way and that the
        // click did not wait for the server.
        QCOMPARE(TUpdater::Count(), 1);
        // Once the request is in the server's log, the check is known to be waiting for the reply,
        // so the second click falls in the middle of it.
        QVERIFY(QTest::qWaitFor([&]() { return !server.requests().isEmpty(); }, 10000));
        QTest::mouseClick(about.ButtonCheckVersion, Qt::LeftButton);
        QCOMPARE(shownTexts(), QStringList{"Max Updaters created"});
        QCOMPARE(TUpdater::Count(), 1);
        writeFile(QDir(server.root()).filePath(QStringLiteral("release")), QByteArray());

        QVERIFY(QTest::qWaitFor([]() { return TUpdater::Count() == 0; }, 10000));
        QCOMPARE(shownTexts(), (QStringList{"Max Updaters created", "No updates found."}));
        // One request in all: the refused click never reached the server.
        QCOMPARE(server.requests().size(), 1);

        Dialogs::clearShown();
        QTest::mouseClick(about.ButtonCheckVersion, Qt::LeftButton);
        QVERIFY(QTest::qWaitFor([]() { return TUpdater::Count() == 0; }, 10000));
        QCOMPARE(shownTexts(), QStringList{"No updates found."});
        // The log keeps growing through the test, so 2 means one more request. The release file is
        // still there, so this reply was not held back.
        QCOMPARE(server.requests().size(), 2);
    }

    // Closing the window, destroying it, or closing the program while the check waits drops
    // its result: nothing is shown, nothing is opened, and the next check is not refused.
    void leavingMidCheck_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("window closed") << "close";
        QTest::newRow("window destroyed") << "destroy";
        QTest::newRow("program closed") << "program";
    }

    void leavingMidCheck()
    {
        QFETCH(QString, how);
        HttpFixture server;
        // Version 1.3 is newer than the window's, so a result that was not dropped would show a
        // question and, with the Yes set below, open a page. Both would be seen at the end.
        server.route(PagePath, 200, QStringLiteral("OK"), "1.3", QJsonObject{{"until", "release"}});
        Workspace ws;
        MestrelConfig config = ws.config();
        config.versionHost = server.hostPort();
        auto program = std::make_unique<TFormMestrel>(config);
        Dialogs::clearShown();
        // Only the "destroy" row gets a window of its own, which can be deleted while the program
        // lives on. The other rows use the program's window, which the program owns.
        auto own = how == QLatin1String("destroy") ? std::make_unique<TFormAbout>(Net, server.hostPort()) : nullptr;
        TFormAbout *about = own ? own.get() : &program->aboutForm();
        activate(*about);
        Dialogs::setNextAnswer(Dialogs::Answer::Yes);
        QTest::mouseClick(about->ButtonCheckVersion, Qt::LeftButton);
        QVERIFY(QTest::qWaitFor([&]() { return !server.requests().isEmpty(); }, 10000));

        QElapsedTimer clock;
        clock.start();
        if (how == QLatin1String("close"))
            about->close();
        else if (how == QLatin1String("destroy"))
            own.reset();
        else
            program.reset();
        // The server is still holding its reply here, so leaving that waited for the request would
        // run past three seconds. The limit guards against a window or program that hangs on
        // closing.
        QVERIFY2(clock.elapsed() < 3000, qPrintable(QString::number(clock.elapsed())));
        // Checked before the release, so the updater must be gone through the leaving itself and
        // not because an answer came.
        QCOMPARE(TUpdater::Count(), 0);
        writeFile(QDir(server.root()).filePath(QStringLiteral("release")), QByteArray());
        // Released, the server answers at once; the answer finds nobody to show it to.
        QVERIFY(QTest::qWaitFor([&]() { return Net.pending() == 0; }, 10000));
        // Gives a late answer another half second to turn up; without this wait the two empty
        // records below would prove little.
        QTest::qWait(500);
        QVERIFY(shownTexts().isEmpty());
        QVERIFY(Opened.isEmpty());

        // Skipped where the program itself was closed. In the other rows its window makes a new
        // check, which would be refused if the dropped updater were still counted.
        if (program) {
            activate(program->aboutForm());
            Dialogs::setNextAnswer(Dialogs::Answer::No);
            QTest::mouseClick(program->aboutForm().ButtonCheckVersion, Qt::LeftButton);
            QVERIFY(QTest::qWaitFor([]() { return TUpdater::Count() == 0; }, 10000));
            QCOMPARE(shownTexts(), QStringList{"Update Found. Version :1.3\rUpdate Now ?"});
        }
    }

    // As a user meets it: the main window's "About" opens the window modally, and its check
    // asks the configured version host.
    void fromTheMainWindow()
    {
        HttpFixture server;
        server.route(PagePath, 200, QStringLiteral("OK"), "1.3");
        Workspace ws;
        MestrelConfig config = ws.config();
        config.versionHost = server.hostPort();
        TFormMestrel w(config);
        Dialogs::clearShown(); // whatever the main window's start had to say
        QVERIFY(!w.FormAbout); // made when first asked for
        // aboutForm() makes the window on its first call, so w.FormAbout may be used only after
        // this line.
        QCOMPARE(w.aboutForm().versionHost(), server.hostPort());
        QCOMPARE(w.FormAbout->LabelVersion->text(), QStringLiteral("1.2"));

        bool wasModal = false;
        // ButtonAboutClick() does not return while the modal window is open, so the steps inside
        // it are queued beforehand and run from that window's own event loop.
        QTimer::singleShot(0, w.FormAbout, [&]() {
            wasModal = w.FormAbout->isVisible() && w.FormAbout->isModal();
            Dialogs::setNextAnswer(Dialogs::Answer::No);
            w.FormAbout->ButtonCheckVersion->click();
            QVERIFY(QTest::qWaitFor([]() { return TUpdater::Count() == 0; }, 20000));
            // Ends the modal loop, without which the call to ButtonAboutClick() below would never
            // come back.
            w.FormAbout->close();
        });
        w.ButtonAboutClick();
        // The value was noted while the window was open, since by now it is closed and no longer
        // shows whether it was modal.
        QVERIFY(wasModal);
        QVERIFY(!w.FormAbout->isVisible());
        QCOMPARE(shownTexts(), QStringList{"Update Found. Version :1.3\rUpdate Now ?"});
        // The question was answered No, so the software page must not have been opened.
        QVERIFY(Opened.isEmpty());
        QCOMPARE(server.requests().size(), 1);
    }

    // Without a configured host the [Network] section of settings.ini names it, else the
    // built-in default does.
    void versionHostSetting()
    {
        Workspace ws;
        MestrelConfig config = ws.config();
        // Workspace fills in a closed port as the version host. It has to be emptied, or the
        // configured value would win and neither the settings file nor the default would be
        // consulted.
        config.versionHost.clear();
        {
            TFormMestrel w(config);
            // The name is only compared. No check is clicked, as a fetch of a host outside this
            // machine would end the test program.
            QCOMPARE(w.aboutForm().versionHost(), QStringLiteral("www.zelkora.example.com"));
        }
        // The first window has gone with its block before the file is written, and the second is
        // made afterwards, so it starts from this content.
        writeFile(config.settingsPath, "[Network]\r\nVersionHost=127.0.0.1:8080\r\n");
        TFormMestrel w(config);
        QCOMPARE(w.aboutForm().versionHost(), QStringLiteral("127.0.0.1:8080"));
    }
};

// Supplies main() with a QApplication and runs the private slots in the order they are declared,
// calling a test once per row where a function of the same name ending in _data exists. The class
// is declared in a .cpp file, so its moc output has to be included after it.
QTEST_MAIN(TestAbout)
#include "tst_about.moc"
