#include "DialogSupport.h"
#include "TestSupport.h"

#include "app/AddressElision.h"
#include "app/KeptTextDelegate.h"
#include "app/SitesColumns.h"
#include "app/UnitMestrel.h"
#include "platform/DesignFont.h"
#include "platform/Dialogs.h"
#include "platform/HttpClient.h"
#include "presence/FriendTips.h"

#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QSpinBox>
#include <QStyledItemDelegate>
#include <QDir>
#include <QFontInfo>
#include <QImage>
#include <QJsonObject>
#include <QStyle>
#include <QTest>
#include <QTreeView>

#include <limits>
#include <memory>
#include <optional>

using namespace TestSupport;

namespace {

// The option the view hands its delegate for the cell at `index`.
QStyleOptionViewItem viewOption(const QTreeView *view, const QModelIndex &index)
{
    struct Access : QTreeView {
        using QTreeView::initViewItemOption;
    };
    QStyleOptionViewItem option;
    (view->*(&Access::initViewItemOption))(&option);
    option.rect = view->visualRect(index);
    return option;
}

// What the friends list shows in the cell at `row`, `column`.
QString shownIn(const TFormMestrel &w, int row, int column)
{
    const QModelIndex index = w.Sites.index(row, column);
    const auto *cells = dynamic_cast<const KeptTextDelegate *>(w.ListViewSites->itemDelegate());
    return cells ? cells->shownText(viewOption(w.ListViewSites, index), index) : QStringLiteral("(no KeptTextDelegate)");
}

QFont largerFont(int pixels)
{
    QFont font = designFont();
    font.setPixelSize(pixels);
    return font;
}

// The style's own drawing of the friends list, its addresses cut as the list cuts them.
class StyleCuttingAddresses : public QStyledItemDelegate
{
protected:
    void initStyleOption(QStyleOptionViewItem *option, const QModelIndex &index) const override
    {
        QStyledItemDelegate::initStyleOption(option, index);
        if (index.column() != FriendsList::SiteColumn)
            return;
        const QStyle *style = option->widget->style();
        const int margin = style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, option->widget) + 1;
        const int room = style->subElementRect(QStyle::SE_ItemViewItemText, option, option->widget).width() - 2 * margin;
        option->text = AddressElision::elide(option->text, QFontMetricsF(option->font), room);
    }
};

} // namespace

class TestMainWindow : public QObject
{
    Q_OBJECT

private:

    // Shows the window, then runs the event loop for up to 20 seconds until activated() turns
    // true, which lets timers and network answers arrive meanwhile. QVERIFY leaves only this
    // function: after a timeout the test is marked failed, but the caller's next lines still run.
    static void activate(TFormMestrel &window)
    {
        window.show();
        QVERIFY(QTest::qWaitFor([&]() { return window.activated(); }, 20000));
    }

private slots:
    void initTestCase()
    {
        HttpClient::globalInit();
        // Nobody is there to click, so tests choose an answer with setNextAnswer and read the
        // boxes back through Dialogs::shown.
        Dialogs::setAutomatic(true);
    }

    void init() { Dialogs::clearShown(); }
    void cleanup() { Dialogs::setOnShow({}); }

    // The window is never shown here, so these are the values it has straight after construction,
    // before any activation.
    void initialState()
    {
        Workspace ws;
        TFormMestrel w(ws.config());
        QCOMPARE(w.windowTitle(), QStringLiteral("Dorvane By Zelkora"));
        QCOMPARE(w.GroupBoxPublisher->title(), QStringLiteral("Pubblisher Settings (ftp)"));
        QCOMPARE(w.GroupBoxReceiver->title(), QStringLiteral("Receiver Settings"));
        QVERIFY(w.EditWanIp->isReadOnly());
        QCOMPARE(w.EditWanIp->text(), QString());
        QCOMPARE(w.EditHost->text(), QString());
        QCOMPARE(w.JvEditPassword->echoMode(), QLineEdit::Password);
        // The widget is passed along so that a style or style sheet set on this one field can
        // answer, not just the application's style.
        QCOMPARE(w.JvEditPassword->style()->styleHint(QStyle::SH_LineEdit_PasswordCharacter, nullptr, w.JvEditPassword),
                 int('*'));
        for (QPushButton *button : {w.ButtonOnlineOffline, w.ButtonCall}) {
            QVERIFY(button->font().bold());
            QCOMPARE(button->font().pointSize(), 10);
        }
        QCOMPARE(w.ButtonOnlineOffline->palette().color(QPalette::ButtonText), QColor(Qt::blue));
        QCOMPARE(w.RozezizudList->text(), QStringLiteral("ZoziRuva.txt"));
        QVERIFY(!w.CheckBoxPassiveMode->isChecked());
        QVERIFY(!w.CheckBoxAutoOnline->isChecked());
        QCOMPARE(w.ButtonOnlineOffline->text(), QStringLiteral("Go Online"));
        QCOMPARE(w.ClickCounter(), 0);
        QCOMPARE(w.LabelStatusWANIp->text(), QStringLiteral("None"));
        QCOMPARE(w.LabelStatusFtp->text(), QStringLiteral("None"));
        // The program found on PATH, or empty (tst_call tries both).
        QCOMPARE(w.EditRozezizudPath->text(), TFormMestrel::defaultRozezizudPath());
        QVERIFY(w.EditRozezizudPath->isReadOnly());
        QCOMPARE(w.ListViewSites->model()->columnCount(), 3);
        QCOMPARE(w.ListViewSites->model()->headerData(0, Qt::Horizontal).toString(), QStringLiteral("Site"));
        QCOMPARE(w.ListViewSites->model()->headerData(1, Qt::Horizontal).toString(), QStringLiteral("Nickname"));
        QCOMPARE(w.ListViewSites->model()->headerData(2, Qt::Horizontal).toString(), QStringLiteral("Status"));
        QVERIFY(!w.ListViewSites->header()->sectionsClickable());
        QCOMPARE(w.ButtonAddSite->text(), QStringLiteral("Add Site (User)"));
        QCOMPARE(w.ButtonRemove->text(), QStringLiteral("Remove Site (User)"));
        QCOMPARE(w.ButtonCall->text(), QStringLiteral("Call"));
        QCOMPARE(w.ButtonRozezizudPath->text(), QStringLiteral("..."));
        QCOMPARE(w.ButtonAbout->text(), QStringLiteral("About"));
        QCOMPARE(w.ProgressBarRec->value(), 0);
        QCOMPARE(w.ProgressBarRec->maximum(), 100);
        QCOMPARE(w.ProgressBarTransmit->value(), 0);
        QCOMPARE(w.ProgressBarTransmit->maximum(), 100);
        // TimerGeneral is already running, but no event loop has run since construction, so not a
        // single tick has been delivered and both counts are still 0.
        QCOMPARE(w.ReceiveElapsed, 0);
        QCOMPARE(w.TransmitElapsed, 0);
        // Only the general timer runs from construction on. The receiver timer waits for
        // activation, and the transmitter timer stays stopped even then.
        QVERIFY(w.TimerGeneral.isActive());
        QCOMPARE(w.TimerGeneral.interval(), 1000);
        QVERIFY(!w.TimerReceiver.isActive());
        QVERIFY(!w.TimerTransmitter.isActive());
        // Equal minimum and maximum sizes mean that the user cannot resize the window.
        QVERIFY(w.minimumSize() == w.maximumSize());
    }

    void spinEdits_data()
    {
        // The name column holds the widget's object name, which spinEdits hands to findChild;
        // renaming the object in the window makes the lookup return null and the row fail.
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("initial");
        QTest::addColumn<int>("minimum");
        QTest::addColumn<int>("maximum");
        QTest::addColumn<int>("step");
        QTest::newRow("Ftp Port") << "JvDBSpinEditPort" << 21 << 1 << 65535 << 1;
        QTest::newRow("Rozezizud Port") << "JvSpinEditPortRozezizud" << 11676 << 1000 << 64000 << 1;
        QTest::newRow("Transmit Every") << "JvSpinEditRefreshTransmit" << 60 << 60 << 9999 << 60;
        QTest::newRow("Receive Every") << "JvSpinEditRefreshRec" << 30 << 5 << 100 << 5;
    }

    void spinEdits()
    {
        QFETCH(QString, name);
        QFETCH(int, initial);
        QFETCH(int, minimum);
        QFETCH(int, maximum);
        QFETCH(int, step);
        Workspace ws;
        TFormMestrel w(ws.config());
        auto *spin = w.findChild<QSpinBox *>(name);
        QVERIFY(spin);
        QCOMPARE(spin->value(), initial);
        QCOMPARE(spin->minimum(), minimum);
        QCOMPARE(spin->maximum(), maximum);
        QCOMPARE(spin->singleStep(), step);
        // The arrow keys step by the increment.
        spin->setFocus();
        QTest::keyClick(spin, Qt::Key_Up);
        // Transmit Every, for example, goes from 60 to 60 + 60 = 120. The min covers a field that
        // starts less than one step below its maximum, where the spin box stops at the maximum;
        // none of the present rows does.
        QCOMPARE(spin->value(), std::min(initial + step, maximum));
    }

    // A value typed outside the range is brought back into it as the field is left, whatever
    // its number of digits.
    void typedValuesOutsideTheRange_data()
    {
        QTest::addColumn<QString>("name");
        // The typed text is a string, not a number, so that it goes in key by key, minus sign
        // included. The rows 2121 and 990 lie inside the range and must come out unchanged.
        QTest::addColumn<QString>("typed");
        QTest::addColumn<int>("value");
        QTest::newRow("Ftp Port above") << "JvDBSpinEditPort" << "70000" << 65535;
        QTest::newRow("Ftp Port 2121") << "JvDBSpinEditPort" << "2121" << 2121;
        QTest::newRow("Ftp Port zero") << "JvDBSpinEditPort" << "0" << 1;
        QTest::newRow("Ftp Port inside") << "JvDBSpinEditPort" << "990" << 990;
        QTest::newRow("Rozezizud Port above") << "JvSpinEditPortRozezizud" << "70000" << 64000;
        QTest::newRow("Rozezizud Port far above") << "JvSpinEditPortRozezizud" << "99999" << 64000;
        QTest::newRow("Rozezizud Port below") << "JvSpinEditPortRozezizud" << "5" << 1000;
        QTest::newRow("Transmit Every above") << "JvSpinEditRefreshTransmit" << "10000" << 9999;
        QTest::newRow("Receive Every above") << "JvSpinEditRefreshRec" << "200" << 100;
        QTest::newRow("Receive Every negative") << "JvSpinEditRefreshRec" << "-7" << 5;
    }

    void typedValuesOutsideTheRange()
    {
        QFETCH(QString, name);
        QFETCH(QString, typed);
        QFETCH(int, value);
        Workspace ws;
        TFormMestrel w(ws.config());
        w.show();
        // Keyboard focus works only in the active window, and the correction depends on the field
        // losing focus, so the test must not type before the window is active.
        QApplication::setActiveWindow(&w);
        QVERIFY(QTest::qWaitForWindowActive(&w));
        auto *spin = w.findChild<QSpinBox *>(name);
        QVERIFY(spin);
        spin->setFocus();
        // With everything selected, the first key replaces the old value; otherwise the digits
        // would be mixed with the ones already there, such as the 21 of the Ftp port.
        spin->selectAll();
        QTest::keyClicks(spin, typed);
        // A plain QSpinBox with a maximum of 64000 drops the last digit of 70000 and keeps 7000,
        // which is in range and would pass as a valid port. It would also refuse the minus of -7
        // where the minimum is not negative.
        QCOMPARE(spin->text(), typed); // nothing typed was refused
        // Leaving the field (Tab) corrects the value.
        QTest::keyClick(spin, Qt::Key_Tab);
        QCOMPARE(spin->value(), value);
        // The text is checked as well as the value, since the field must also show the corrected
        // number and not what was typed.
        QCOMPARE(spin->text(), QString::number(value));
    }

    void fieldsAreNamedByTheirCaptions_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("caption");
        QTest::newRow("host") << "EditHost" << "Ftp Host";
        QTest::newRow("password") << "JvEditPassword" << "Ftp Password";
        QTest::newRow("receive") << "JvSpinEditRefreshRec" << "Receive Every";
        QTest::newRow("wan ip") << "EditWanIp" << "Wan Ip";
        QTest::newRow("list") << "ListViewSites" << "Sites List";
        QTest::newRow("tray button") << "JvCaptionButton1" << "Minimize to tray";
        QTest::newRow("receive bar") << "ProgressBarRec" << "Time since the last receive pass";
    }

    void fieldsAreNamedByTheirCaptions()
    {
        QFETCH(QString, name);
        QFETCH(QString, caption);
        Workspace ws;
        TFormMestrel w(ws.config());
        auto *widget = w.findChild<QWidget *>(name);
        QVERIFY(widget);
        // This is the interface that assistive tools are served from. Qt owns and caches it, so
        // the test must not delete it.
        QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(widget);
        QVERIFY(iface);
        QCOMPARE(iface->text(QAccessible::Name), caption);
    }

    void progressAccounting()
    {
        Workspace ws;
        TFormMestrel w(ws.config());
        activate(w);
        // From here on, the direct calls to TimerGeneralTimer are the only source of ticks. The
        // counts are set to zero next because real ticks may have come in while activate was
        // waiting.
        w.TimerGeneral.stop();
        w.ReceiveElapsed = 0;
        w.TransmitElapsed = 0;
        for (int i = 0; i < 7; ++i)
            w.TimerGeneralTimer();
        // Each call adds the timer's 1000 ms, so seven calls give 7000. The bar counts in
        // milliseconds too: Receive Every is 30 seconds, hence a maximum of 30000.
        QCOMPARE(w.ReceiveElapsed, 7000);
        QCOMPARE(w.ProgressBarRec->maximum(), 30000);
        QCOMPARE(w.ProgressBarRec->value(), 7000);
        // The transmit bar keeps its maximum of 100 until a publish run sets one: it shows full.
        QCOMPARE(w.TransmitElapsed, 7000);
        // QProgressBar ignores a value above its maximum, so handing it 7000 with a maximum of 100
        // would leave the bar where it was. The count has to be capped before it is set.
        QCOMPARE(w.ProgressBarTransmit->value(), w.ProgressBarTransmit->maximum());
        // After some 24 days without a publication the count stops at its largest value
        // instead of turning negative (which would empty the bar).
        w.TransmitElapsed = std::numeric_limits<int32_t>::max() - 500;
        // The count stands 500 below the limit and a tick is worth 1000, so the first call would
        // already overflow. The second shows that the count stays at the limit once it is there.
        w.TimerGeneralTimer();
        w.TimerGeneralTimer();
        QCOMPARE(w.TransmitElapsed, std::numeric_limits<int32_t>::max());
        QCOMPARE(w.ProgressBarTransmit->value(), w.ProgressBarTransmit->maximum());
    }

    void generalTimerTicks()
    {
        Workspace ws;
        TFormMestrel w(ws.config());
        // Here the real timer does the counting: two ticks take about two seconds, and the
        // 5-second limit leaves room for a slow machine. Both counts start at 0 and grow together,
        // so they must be equal.
        QVERIFY(QTest::qWaitFor([&]() { return w.ReceiveElapsed >= 2000; }, 5000));
        QCOMPARE(w.TransmitElapsed, w.ReceiveElapsed);
    }

    void activationStartsTheReceiver()
    {
        Workspace ws;
        TFormMestrel w(ws.config());
        activate(w);
        QVERIFY(w.TimerReceiver.isActive());
        QCOMPARE(w.TimerReceiver.interval(), 30000);
        QVERIFY(!w.TimerTransmitter.isActive());
        // With the workspace's own settings no service gives an address, so the field changes from
        // empty to this word on activation.
        QCOMPARE(w.EditWanIp->text(), QStringLiteral("OFFLINE"));
    }

    // The window's discovery: DiscoverWanIp answers with the address and shows the outcome in
    // the status line, asks the service afresh each time, and the activation shows the address
    // in "Wan Ip" (a copy of the publisher's).
    void discoveryOnTheWindow()
    {
        const QByteArray page = "<title>Find My IP Address : 203.0.113.7</title>";
        HttpFixture echo;
        echo.route(QStringLiteral("/"), 200, QStringLiteral("OK"), page);
        Workspace ws;
        MestrelConfig config = ws.config();
        config.wanService1 = echo.hostPort();
        TFormMestrel w(config);
        QCOMPARE(w.LabelStatusWANIp->text(), QStringLiteral("None"));
        auto address = std::make_shared<std::optional<std::string>>();
        w.DiscoverWanIp([address](const std::string &text) { *address = text; });
        QVERIFY(QTest::qWaitFor([&]() { return address->has_value(); }, 20000));
        QCOMPARE(**address, std::string("203.0.113.7"));
        QCOMPARE(w.LabelStatusWANIp->text(), QStringLiteral("Wan Ip parsed successfully"));
        QCOMPARE(w.EditWanIp->text(), QString()); // asking is not publishing
        auto again = std::make_shared<std::optional<std::string>>();
        w.DiscoverWanIp([again](const std::string &text) { *again = text; });
        QVERIFY(QTest::qWaitFor([&]() { return again->has_value(); }, 20000));
        QCOMPARE(**again, std::string("203.0.113.7"));
        QCOMPARE(echo.requests().size(), 2);
        activate(w);
        QCOMPARE(w.EditWanIp->text(), QStringLiteral("203.0.113.7"));
        QCOMPARE(w.PresencePublisher.address(), std::string("203.0.113.7"));
        QCOMPARE(echo.requests().size(), 3);
    }

    // The start's address discovery (and libcurl's preparation with its first fetch) waits until
    // the window has been painted once, then asks at once; a window hidden before it is painted
    // asks all the same. The service answers after 1 s, so a discovery asked before the paint is
    // still under way at it.
    void discoveryAfterTheFirstPaint_data()
    {
        QTest::addColumn<bool>("hiddenAtOnce");
        QTest::newRow("shown") << false;
        QTest::newRow("hidden before its first paint") << true;
    }

    void discoveryAfterTheFirstPaint()
    {
        QFETCH(bool, hiddenAtOnce);
        HttpFixture echo;
        echo.route(QStringLiteral("/"), 200, QStringLiteral("OK"), "<title>Find My IP Address : 203.0.113.7</title>",
                   QJsonObject{{QStringLiteral("delay"), 1.0}});
        Workspace ws;
        MestrelConfig config = ws.config();
        config.wanService1 = echo.hostPort();
        TFormMestrel w(config);
        struct FirstPaint : QObject {
            TFormMestrel &window;
            std::optional<bool> discovering;
            explicit FirstPaint(TFormMestrel &w) : window(w) {}
            bool eventFilter(QObject *, QEvent *event) override
            {
                if (event->type() == QEvent::Paint && !discovering)
                    discovering = window.Discovery.running();
                return false;
            }
        } firstPaint(w);
        w.installEventFilter(&firstPaint);
        w.show();
        if (hiddenAtOnce)
            w.hide();
        QVERIFY(QTest::qWaitFor([&]() { return w.activated(); }, 20000));
        QCOMPARE(w.EditWanIp->text(), QStringLiteral("203.0.113.7"));
        QCOMPARE(echo.requests().size(), 1);
        if (!hiddenAtOnce) {
            QVERIFY(firstPaint.discovering.has_value());
            QVERIFY(!*firstPaint.discovering);
        }
    }

    // When neither service gives an address, the line under "Cannot get WAN IP. [OFFILNE]"
    // says what each answered, and the status label reads it as its description; an address
    // found later clears both.
    void discoveryDetailOnTheWindow()
    {
        HttpFixture echo;
        echo.route(QStringLiteral("/"), 404, QStringLiteral("Not Found"), "gone");
        Workspace ws;
        MestrelConfig config = ws.config();
        // Only the first service is replaced; the second and the fallback list keep the
        // workspace's closed port, so all three sources fail, each in a way the text can show.
        config.wanService1 = echo.hostPort();
        TFormMestrel w(config);
        const QString second = config.wanService2;
        // The window is never shown in this test, so isVisible would be false whatever the label's
        // state. isHidden looks at the label's own flag.
        QVERIFY(w.LabelStatusWANIpDetail->isHidden());
        auto address = std::make_shared<std::optional<std::string>>();
        w.DiscoverWanIp([address](const std::string &text) { *address = text; });
        QVERIFY(QTest::qWaitFor([&]() { return address->has_value(); }, 20000));
        QCOMPARE(w.LabelStatusWANIp->text(), QStringLiteral("Cannot get WAN IP. [OFFILNE]"));
        // The workspace's plain-address list, one closed port, has its line too.
        const QString detail = echo.hostPort() + QStringLiteral(": 404 Not Found\n") + second
                               + QStringLiteral(": connection refused by ") + second + QStringLiteral("\n")
                               + config.wanFallbacks + QStringLiteral(": connection refused by ") + second;
        QCOMPARE(w.LabelStatusWANIpDetail->text(), detail);
        QVERIFY(!w.LabelStatusWANIpDetail->isHidden());
        QCOMPARE(w.LabelStatusWANIp->accessibleDescription(), detail);
        // The description is read again through the accessibility interface, because that is the
        // way a screen reader gets it.
        QCOMPARE(QAccessible::queryAccessibleInterface(w.LabelStatusWANIp)->text(QAccessible::Description), detail);

        // The same window now gets a good answer on the same path, so what is checked below is
        // that old failure text is removed, not merely absent.
        echo.route(QStringLiteral("/"), 200, QStringLiteral("OK"), "<title>Find My IP Address : 203.0.113.7</title>");
        // Without this reset has_value() would still be true from the first lookup, and the wait
        // below would return at once, before the new answer.
        address->reset();
        w.DiscoverWanIp([address](const std::string &text) { *address = text; });
        QVERIFY(QTest::qWaitFor([&]() { return address->has_value(); }, 20000));
        QCOMPARE(w.LabelStatusWANIpDetail->text(), QString());
        QVERIFY(w.LabelStatusWANIpDetail->isHidden());
        QCOMPARE(w.LabelStatusWANIp->accessibleDescription(), QString());
    }

    // Screen readers are told the main window is a window (AT-SPI "frame"), named by its title.
    void announcedAsAWindow()
    {
        Workspace ws;
        TFormMestrel w(ws.config());
        w.show();
        QAccessibleInterface *window = QAccessible::queryAccessibleInterface(&w);
        QVERIFY(window);
        QCOMPARE(window->role(), QAccessible::Window);
        QCOMPARE(window->text(QAccessible::Name), QStringLiteral("Dorvane By Zelkora"));
        // Its controls are still its children.
        bool found = false;
        // Only direct children are searched, and they are compared by the object behind the
        // interface, so the group box must not be moved into another container without changing
        // this loop.
        for (int i = 0; i < window->childCount(); ++i)
            found = found || window->child(i)->object() == w.GroupBoxPublisher;
        QVERIFY(found);
    }

    void changingReceiveEvery()
    {
        Workspace ws;
        TFormMestrel w(ws.config());
        w.JvSpinEditRefreshRec->setValue(20);
        QVERIFY(!w.TimerReceiver.isActive()); // a stopped timer stays stopped
        activate(w);
        w.TimerGeneral.stop();
        // Stands for 4 seconds already waited, a value that shows below whether changing the
        // interval restarts the count.
        w.ReceiveElapsed = 4000;
        w.JvSpinEditRefreshRec->setValue(10);
        QVERIFY(w.TimerReceiver.isActive());
        QCOMPARE(w.TimerReceiver.interval(), 10000);
        QCOMPARE(w.ProgressBarRec->maximum(), 10000);
        // The time already waited is kept: 4000 of the former 20000 becomes 4000 of 10000, so the
        // next receive pass is not shown as further away than before.
        QCOMPARE(w.ReceiveElapsed, 4000);
        // Transmit Every changes nothing until the next online run.
        w.JvSpinEditRefreshTransmit->setValue(120);
        QCOMPARE(w.TimerReceiver.interval(), 10000);
        QVERIFY(!w.TimerTransmitter.isActive());
    }

    void closeAnsweredNo()
    {
        Workspace ws;
        TFormMestrel w(ws.config());
        activate(w);
        // Boxes that came up during activation are dropped, so the size check below counts only
        // what close() shows.
        Dialogs::clearShown();
        Dialogs::setNextAnswer(Dialogs::Answer::No);
        QVERIFY(!w.close());
        QVERIFY(w.isVisible());
        QCOMPARE(Dialogs::shown().size(), 1);
        QCOMPARE(Dialogs::shown().first().caption, QStringLiteral("Exit"));
        QCOMPARE(Dialogs::shown().first().text, QStringLiteral("Are you sure that you want to exit?"));
        QCOMPARE(Dialogs::shown().first().buttons, Dialogs::Buttons::YesNo);
        // The list is written on the way out, so a refused exit must leave no file behind. The
        // test for the answer Yes checks the opposite.
        QVERIFY(!QFile::exists(ws.path("work/SitesList.txt")));
    }

    void closeAnsweredYesWhileOffline()
    {
        Workspace ws;
        TFormMestrel w(ws.config());
        activate(w);
        // Makes sure that the window really is offline, the condition under which the exit
        // question must be the only box.
        QCOMPARE(w.EditWanIp->text(), QStringLiteral("OFFLINE"));
        Dialogs::clearShown();
        Dialogs::setNextAnswer(Dialogs::Answer::Yes);
        QVERIFY(w.close());
        QCOMPARE(shownTexts(), QStringList{QStringLiteral("Are you sure that you want to exit?")});
        QVERIFY(QFile::exists(ws.path("work/SitesList.txt")));
    }

    // None of these rows may lead to a call. No argument, an empty one and the exact word UserId
    // pass silently; the word is case-sensitive, so userid is read as a number and reported. In
    // the last row the 2 is a valid number but does not make up for the bad first argument.
    void commandLineWithoutCall_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QStringList>("shown");
        QTest::newRow("none") << QStringList() << QStringList();
        QTest::newRow("empty") << QStringList{QString()} << QStringList();
        QTest::newRow("UserId") << QStringList{QStringLiteral("UserId")} << QStringList();
        QTest::newRow("userid") << QStringList{QStringLiteral("userid")}
                                << QStringList{QStringLiteral("'userid' is not a valid integer value.")};
        QTest::newRow("trailing text") << QStringList{QStringLiteral("1x"), QStringLiteral("2")}
                                       << QStringList{QStringLiteral("'1x' is not a valid integer value.")};
    }

    // An address too long for its room keeps its host readable: the middle of its folders goes
    // first, then the file name's end, then all but the host, and the host's end last. Each row's
    // room is exactly what the shown text takes, in the window's font and in larger ones.
    void addressesAreCutKeepingTheHost_data()
    {
        QTest::addColumn<QFont>("font");
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("shown");
        const QString ann = QStringLiteral("http://www.example.net/~ann/rozezizud/ZoziRuva.txt");
        const struct {
            const char *name;
            QString address;
            QString shown;
        } rows[] = {
            {"whole where it fits", ann, ann},
            {"the middle of the folders goes first", ann, QStringLiteral("http://www.example.net/~an\u2026zud/ZoziRuva.txt")},
            {"fewer folders", ann, QStringLiteral("http://www.example.net/~a\u2026d/ZoziRuva.txt")},
            {"the folders gone, the host and the file whole", ann, QStringLiteral("http://www.example.net/\u2026/ZoziRuva.txt")},
            {"then the file name's end", ann, QStringLiteral("http://www.example.net/\u2026/Zozi\u2026")},
            {"then the host alone", ann, QStringLiteral("http://www.example.net/\u2026")},
            {"the host's end last", ann, QStringLiteral("http://www.exa\u2026")},
            {"an address and port for host", QStringLiteral("http://127.0.0.1:41234/rozezizud/ZoziRuva.txt"),
             QStringLiteral("http://127.0.0.1:41234/\u2026/ZoziRuva.txt")},
            {"https", QStringLiteral("https://web.example.org/a/b/c/d/e/f/g/bob.txt"),
             QStringLiteral("https://web.example.org/a/b\u2026f/g/bob.txt")},
            {"a file at the top", QStringLiteral("http://www.example.net/ZoziRuva.txt"),
             QStringLiteral("http://www.example.net/Zozi\u2026")},
            {"no scheme", QStringLiteral("www.example.net/~ann/ZoziRuva.txt"),
             QStringLiteral("www.example.net/\u2026/ZoziRuva.txt")},
            {"a query's slash is not a folder", QStringLiteral("http://www.example.net/~ann/f.php?u=a/b"),
             QStringLiteral("http://www.example.net/\u2026/f.php?u=a/b")},
            {"a folder's address", QStringLiteral("http://www.example.net/~ann/rozezizud/"),
             QStringLiteral("http://www.example.net/~an\u2026zud/")},
            {"no path", QStringLiteral("http://a-long-host-name.example.net"), QStringLiteral("http://a-long-host\u2026")},
            {"not an address", QStringLiteral("just some words typed in"), QStringLiteral("just some wo\u2026")},
            {"letters of several characters", QStringLiteral("http://www.example.net/~ann/cafe\u0301/Zoe\u0308.txt"),
             QStringLiteral("http://www.example.net/~a\u2026e\u0301/Zoe\u0308.txt")},
            {"only the ellipsis", ann, QStringLiteral("\u2026")},
        };
        for (const auto &[label, font] : {std::pair{"the window's font", designFont()}, std::pair{"15 px", largerFont(15)}}) {
            for (const auto &row : rows)
                QTest::addRow("%s, %s", label, row.name) << font << row.address << row.shown;
        }
    }

    void addressesAreCutKeepingTheHost()
    {
        QFETCH(QFont, font);
        QFETCH(QString, address);
        QFETCH(QString, shown);
        const QFontMetricsF metrics(font);
        // A font without the ellipsis character shows three dots instead.
        if (!metrics.inFont(QChar(0x2026)))
            shown.replace(QChar(0x2026), QLatin1String("..."));
        const int room = int(std::ceil(metrics.horizontalAdvance(shown)));
        QCOMPARE(AddressElision::elide(address, metrics, room), shown);
        if (shown != address) {
            // One pixel less shows less.
            const QString less = AddressElision::elide(address, metrics, room - 1);
            QVERIFY2(less != shown && metrics.horizontalAdvance(less) <= room - 1, qPrintable(less));
        }
    }

    void addressesInNoRoom()
    {
        const QFontMetricsF metrics(designFont());
        QCOMPARE(AddressElision::elide(QStringLiteral("http://www.example.net/a.txt"), metrics, 0), QString());
        QCOMPARE(AddressElision::elide(QString(), metrics, 0), QString());
        // A very long address too.
        const QString longOne = QStringLiteral("http://www.example.net/") + QString(200000, QLatin1Char('a')) + QStringLiteral("/ZoziRuva.txt");
        const QString dots = metrics.inFont(QChar(0x2026)) ? QStringLiteral("\u2026") : QStringLiteral("...");
        const QString shown = QStringLiteral("http://www.example.net/a%1/ZoziRuva.txt").arg(dots);
        QCOMPARE(AddressElision::elide(longOne, metrics, int(std::ceil(metrics.horizontalAdvance(shown)))), shown);
    }

    // At the window's one size, with a full list, the friends list's columns as they first come:
    // every Status shows a whole address and port, every Site its host and its file, every
    // Nickname of a typical length (up to 11 characters here) whole beside its mark. Under a
    // larger font in the same list the Status and the nicknames stay whole and the host readable.
    // The whole texts stay in each cell's accessible text, and in its tooltip when it is cut.
    void listShowsHostsAndWholeStatuses_data()
    {
        QTest::addColumn<int>("pixels"); // the list's font; 0: the window's
        QTest::addColumn<bool>("fileShown");
        QTest::newRow("the window's font") << 0 << true;
        QTest::newRow("13 px") << 13 << false;
    }

    void listShowsHostsAndWholeStatuses()
    {
        QFETCH(int, pixels);
        QFETCH(bool, fileShown);
        Workspace ws;
        TFormMestrel w(ws.config());
        activate(w);
        if (pixels)
            w.ListViewSites->setFont(largerFont(pixels));
        const struct {
            QString site;
            QString host; // with the scheme and the slash after it
            QString nickname;
            QString status;
        } rows[] = {
            {QStringLiteral("http://www.example.com/~ann/rozezizud/ZoziRuva.txt"), QStringLiteral("http://www.example.com/"),
             QStringLiteral("Friend12"), QString::fromLatin1(SitesColumns::LongestStatus)},
            {QStringLiteral("http://127.0.0.1:41234/rozezizud/ZoziRuva.txt"), QStringLiteral("http://127.0.0.1:41234/"),
             QStringLiteral("Ann"), QStringLiteral("198.51.100.23:11676")},
            {QStringLiteral("http://dora.example.net/some/deep/folder/ZoziRuva.txt"), QStringLiteral("http://dora.example.net/"),
             QStringLiteral("Dora Miller"), QStringLiteral("OFFLINE:11676")},
            {QStringLiteral("https://www.example.org/ZoziRuva.txt"), QStringLiteral("https://www.example.org/"),
             QStringLiteral("Christopher"), QStringLiteral("255.255.255.255:65535")},
        };
        const int count = 40;
        for (int i = 0; i < count; ++i) {
            const auto &row = rows[i % std::size(rows)];
            w.Sites.append(row.site.toStdString(), row.nickname.toStdString(), row.status.toStdString());
        }
        QTreeView *list = w.ListViewSites;
        QTRY_VERIFY(list->verticalScrollBar()->isVisible());
        QCoreApplication::processEvents();
        QVERIFY(!w.ListColumns->userSet());
        const SitesColumns::Widths widths = w.ListColumns->widths();
        QCOMPARE(widths[0] + widths[1] + widths[2], list->viewport()->width());
        auto *cells = dynamic_cast<KeptTextDelegate *>(list->itemDelegate());
        QVERIFY(cells);
        QAccessibleInterface *table = QAccessible::queryAccessibleInterface(list);
        QVERIFY(table && table->tableInterface());
        for (int i = 0; i < count; ++i) {
            const auto &row = rows[i % std::size(rows)];
            const QString site = shownIn(w, i, FriendsList::SiteColumn);
            const QString file = QStringLiteral("/ZoziRuva.txt");
            QVERIFY2(site.startsWith(row.host), qPrintable(QStringLiteral("row %1 shows %2 (widths %3, %4, %5)").arg(i).arg(site)
                                                               .arg(widths[0]).arg(widths[1]).arg(widths[2])));
            if (fileShown)
                QVERIFY2(site.endsWith(file), qPrintable(QStringLiteral("row %1 shows %2").arg(i).arg(site)));
            QCOMPARE(shownIn(w, i, FriendsList::StatusColumn), row.status);
            QCOMPARE(shownIn(w, i, FriendsList::NicknameColumn), row.nickname);
            // The whole address for a screen reader and in the tooltip.
            QAccessibleInterface *cell = table->tableInterface()->cellAt(i, FriendsList::SiteColumn);
            QVERIFY(cell);
            QCOMPARE(cell->text(QAccessible::Name), row.site);
            const QModelIndex index = w.Sites.index(i, FriendsList::SiteColumn);
            QVERIFY(cells->toolTip(viewOption(list, index), index).startsWith(row.site + QLatin1Char('\n')));
        }
        // A Status the user has narrowed is cut, and whole in its accessible text and tooltip.
        w.ListColumns->restore({widths[0] + widths[2] / 2, widths[1], widths[2] - widths[2] / 2});
        QCoreApplication::processEvents();
        const QString cut = shownIn(w, 0, FriendsList::StatusColumn);
        QVERIFY2(cut != rows[0].status && cut.contains(QChar(0x2026)), qPrintable(cut));
        QCOMPARE(table->tableInterface()->cellAt(0, FriendsList::StatusColumn)->text(QAccessible::Name), rows[0].status);
        const QModelIndex status = w.Sites.index(0, FriendsList::StatusColumn);
        QVERIFY(cells->toolTip(viewOption(list, status), status).startsWith(rows[0].status + QLatin1Char('\n')));
        // A whole one adds nothing to the tooltip.
        const QModelIndex nickname = w.Sites.index(0, FriendsList::NicknameColumn);
        QCOMPARE(cells->toolTip(viewOption(list, nickname), nickname), nickname.data(Qt::ToolTipRole).toString());
        // A row that cannot be read: the tooltip of its cut Site begins with why, then holds the
        // whole address once, on the line after.
        HttpResult notFound;
        notFound.status = 404;
        notFound.error = notFound.reason = "404 Not Found";
        notFound.failure = TransferFailure::HttpStatus;
        QVERIFY(w.Sites.applyRefresh(w.Sites.at(0).id, notFound));
        const QModelIndex site = w.Sites.index(0, FriendsList::SiteColumn);
        QVERIFY(shownIn(w, 0, FriendsList::SiteColumn) != rows[0].site);
        const QString tip = cells->toolTip(viewOption(list, site), site);
        QVERIFY2(tip.startsWith(FriendTips::cannotReadLine(w.Sites.at(0)) + QLatin1Char('\n') + rows[0].site + QLatin1Char('\n')),
                 qPrintable(tip));
        QCOMPARE(tip.count(rows[0].site), 1);
    }

    // The room a number of characters of average width needs is the room the letters a to z
    // need, for as many: in a font whose "x" is narrower than its letters' mean as well, alone
    // and beside a mark.
    void charactersOfAverageWidth_data()
    {
        QTest::addColumn<QString>("family"); // empty: the window's font
        QTest::addColumn<bool>("mark");
        for (const char *family : {"", "DejaVu Serif", "DejaVu Sans Mono"}) {
            const QByteArray name = *family ? QByteArray(family) : QByteArray("the window's font");
            QTest::newRow(name + ", text alone") << QString::fromLatin1(family) << false;
            QTest::newRow(name + ", beside a mark") << QString::fromLatin1(family) << true;
        }
    }

    void charactersOfAverageWidth()
    {
        QFETCH(QString, family);
        QFETCH(bool, mark);
        QTreeView view;
        QFont font = designFont();
        if (!family.isEmpty()) {
            font = QFont(family);
            font.setPixelSize(13);
            if (QFontInfo(font).family() != family)
                QSKIP(qPrintable(family + QStringLiteral(" is not installed (Debian's fonts-dejavu-core)")));
        }
        view.setFont(font);
        const QString letters = QStringLiteral("abcdefghijklmnopqrstuvwxyz");
        const QSize decoration = mark ? QSize(16, 16) : QSize();
        const int whole = KeptTextDelegate::widthShowing(letters, &view, decoration);
        const int average = KeptTextDelegate::widthShowingCharacters(int(letters.size()), &view, decoration);
        QVERIFY2(std::abs(average - whole) <= 1, qPrintable(QStringLiteral("%1 px for 26 characters, %2 px for a to z").arg(average).arg(whole)));
        // Fewer characters, less room.
        QVERIFY(KeptTextDelegate::widthShowingCharacters(SitesColumns::TypicalNicknameLength, &view, decoration) < average);
    }

    // What the columns get of the list's width: the old shares where the needs are met, a
    // column short of its need taking from the others, the Status first where not all fit.
    void columnShares_data()
    {
        QTest::addColumn<int>("total");
        QTest::addColumn<QList<int>>("needs");
        QTest::addColumn<QList<int>>("widths");
        QTest::newRow("room for all") << 600 << QList<int>{200, 60, 120} << QList<int>{300, 120, 180};
        QTest::newRow("the Status short") << 400 << QList<int>{150, 60, 140} << QList<int>{200, 60, 140};
        QTest::newRow("the Status and the Site short") << 393 << QList<int>{208, 59, 126} << QList<int>{208, 59, 126};
        QTest::newRow("no scroll bar") << 407 << QList<int>{208, 59, 126} << QList<int>{208, 73, 126};
        QTest::newRow("not all fit") << 300 << QList<int>{208, 59, 126} << QList<int>{115, 59, 126};
        QTest::newRow("not even the Status") << 100 << QList<int>{208, 59, 126} << QList<int>{0, 0, 100};
        QTest::newRow("no room") << -5 << QList<int>{208, 59, 126} << QList<int>{0, 0, 0};
    }

    void columnShares()
    {
        QFETCH(int, total);
        QFETCH(QList<int>, needs);
        QFETCH(QList<int>, widths);
        const SitesColumns::Widths got = SitesColumns::shares(total, {needs[0], needs[1], needs[2]});
        QCOMPARE((QList<int>{got[0], got[1], got[2]}), widths);
    }

    // The friends list keeps each cell's text laid out between paints; what it draws is what
    // the style draws: elided in the middle where the column is narrow (an address as an
    // address), right to left where the text is, a nickname with markup as plain text, the
    // selected row in its own colours.
    void listCellsLookAsTheStyleDrawsThem()
    {
        Workspace ws;
        TFormMestrel w(ws.config());
        activate(w);
        const auto added = [&](const char *site, const char *record) {
            HttpResult result;
            result.ok = true;
            result.status = 200;
            result.body = record;
            w.Sites.applyAdded(w.Sites.append(site, "?", "?"), result);
        };
        added("http://a-long-host-name-for-a-web-space.example.net/some/deep/folder/path/ZoziRuva.txt",
              "Ip: 192.0.2.1:11676 NickName: Alice::");
        added("http://www.example.net/bob.txt", "Ip: 192.0.2.2:11676 NickName: <b>Bob</b> &amp; <i>co</i>::");
        added("http://www.example.net/dana.txt", "Ip: 192.0.2.3:11676 NickName: \xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d Dana::");
        added("http://www.example.net/gone.txt", "ERROR");
        w.Sites.append("http://www.example.net/never.txt", "", "");
        added("http://www.example.net/~carl/rozezizud/deeper/ZoziRuva.txt", "Ip: 255.255.255.255:65535 NickName: Carl::");
        w.Sites.append("no address at all, just words", "", "");
        QTreeView *list = w.ListViewSites;
        list->setCurrentIndex(w.Sites.index(1, 0));
        list->setFocus();
        const auto drawn = [&]() {
            QCoreApplication::processEvents(); // the scroll bars follow the columns' widths
            list->viewport()->repaint();
            return list->viewport()->grab().toImage();
        };
        QAbstractItemDelegate *kept = list->itemDelegate();
        StyleCuttingAddresses plain;
        // Columns as the user may set them: the texts cut in different places.
        const SitesColumns::Widths layouts[] = {{127, 50, 77}, {60, 90, 104}, {200, 30, 24}, {300, 120, 100}};
        for (const SitesColumns::Widths &widths : layouts) {
            w.ListColumns->restore(widths);
            list->setItemDelegate(kept);
            const QImage ours = drawn();
            list->setItemDelegate(&plain);
            const QImage styles = drawn();
            list->setItemDelegate(kept);
            QCOMPARE(w.ListColumns->widths()[0], widths[0]);
            const int width = widths[0];
            if (ours != styles) {
                ours.save(QDir::temp().filePath(QStringLiteral("kept-%1.png").arg(width)));
                styles.save(QDir::temp().filePath(QStringLiteral("style-%1.png").arg(width)));
            }
            QVERIFY2(ours == styles, qPrintable(QStringLiteral("the list drawn differently, the Site column %1 px wide (see kept-%1.png and style-%1.png in %2)")
                                                    .arg(width).arg(QDir::tempPath())));
        }
    }

    void commandLineWithoutCall()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QStringList, shown);
        Workspace ws;
        // The list has a site, so the missing selection at the end comes from the argument and not
        // from an empty list.
        TestSupport::writeFile(ws.path("work/SitesList.txt"), "http://127.0.0.1:9/a\r\n");
        Dialogs::clearShown();
        TFormMestrel w(ws.config(arguments));
        QVERIFY(!w.autoCallPending());
        // No event loop has run since the constructor, so any complaint about the argument must
        // have been shown during construction.
        QCOMPARE(shownTexts(), shown);
        for (const auto &box : Dialogs::shown()) {
            QCOMPARE(box.icon, Dialogs::Icon::Error);
            QCOMPARE(box.caption, Dialogs::appTitle());
        }
        // -1 means that no row is selected.
        QCOMPARE(w.ItemIndex(), -1);
        QVERIFY(w.TimerGeneral.isActive());
    }

    // A row number on the command line selects that row and places the call once, after one
    // receive pass; the friends here cannot be reached, so their status stays "?".
    void commandLineCalls_data()
    {
        // Rows count from 0, so with three sites 0 to 2 are valid and "1" selects the second one,
        // b.txt. Both -1 and 3 fall outside and leave nothing selected, which gives the other
        // message.
        QTest::addColumn<QString>("argument");
        QTest::addColumn<int>("selected");
        QTest::addColumn<QString>("answer");
        QTest::newRow("decimal") << "1" << 1 << "Person seems offline";
        QTest::newRow("leading blanks and sign") << "  +2" << 2 << "Person seems offline";
        QTest::newRow("dollar hexadecimal") << "$1" << 1 << "Person seems offline";
        QTest::newRow("0x hexadecimal") << "0x2" << 2 << "Person seems offline";
        QTest::newRow("negative") << "-1" << -1 << "Select some person to call";
        QTest::newRow("beyond the list") << "3" << -1 << "Select some person to call";
    }

    void commandLineCalls()
    {
        QFETCH(QString, argument);
        QFETCH(int, selected);
        QFETCH(QString, answer);
        Workspace ws;
        const QByteArray closed = QByteArray::number(TestSupport::closedPort());
        TestSupport::writeFile(ws.path("work/SitesList.txt"),
                               "http://127.0.0.1:" + closed + "/a.txt\r\n"
                               "http://127.0.0.1:" + closed + "/b.txt\r\n"
                               "http://127.0.0.1:" + closed + "/c.txt\r\n");
        // A program to call, so the call gets to the row.
        TestSupport::writeFile(ws.path("settings.ini"), "[Form1]\r\nEditRozezizudPath_Text=/nowhere/rozezizud\r\n\r\n");
        Dialogs::clearShown();
        // The message is shown from the event loop, not inside the end of the receive pass.
        QList<bool> insideResult;
        TFormMestrel w(ws.config({argument}));
        Dialogs::setOnShow([&](const Dialogs::Shown &) { insideResult << w.Net.inCallback(); });
        QVERIFY(QTest::qWaitFor([&]() { return !w.autoCallPending(); }, 30000));
        Dialogs::setOnShow({});
        QCOMPARE(insideResult, QList<bool>{false});
        QCOMPARE(shownTexts(), QStringList{answer});
        QCOMPARE(Dialogs::shown().first().caption, Dialogs::appTitle());
        QCOMPARE(w.ItemIndex(), selected);
        QCOMPARE(w.Sites.size(), 3);
        QVERIFY(!w.isVisible());
    }
};

// Generates main with a QApplication, which the widgets need. The .moc file is included after it
// because a class with Q_OBJECT that is defined in a .cpp file needs its generated code in that
// same file.
QTEST_MAIN(TestMainWindow)
#include "tst_mainwindow.moc"
