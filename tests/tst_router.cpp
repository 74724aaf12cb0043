// The main window behind a home router: the test takes the LAN host's place in a RouterLab (root;
// skipped otherwise), with a real miniupnpd or the scripted router, the FTP fixture on the LAN
// host's loopback and a web host on the outside host whose address-echo page sees the router's WAN
// address. Going online opens the port and the published record carries what friends must dial;
// going offline and the close remove it; "Open the port on my router" off sends the router
// nothing and is kept in settings.ini; the "Router:" line and its detail reach screen readers.
#include "DialogSupport.h"
#include "RouterLab.h"
#include "TestSupport.h"
#include "WindowSupport.h"

#include "app/UnitMestrel.h"
#include "platform/Dialogs.h"
#include "platform/HttpClient.h"

#include <QAccessible>
#include <QCheckBox>
#include <QDir>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QSpinBox>
#include <QTest>

#include <memory>

using namespace TestSupport;
using Verdict = PortMapping::Verdict;

namespace {

constexpr int Port = 11676;

const QString SharedLine = QStringLiteral("Router: your provider shares one public address among many customers "
                                          "(100.64.0.0/10); friends cannot call you directly");

// One installation on the LAN host, publishing to the FTP fixture; the address services are the
// outside web host's echo page (or nothing when `webPort` is 0).
struct Installation {
    Workspace ws;
    FtpFixture ftp;
    std::unique_ptr<TFormMestrel> window;

    Installation(const RouterLab &lab, int webPort, bool adjustConfig = true)
    {
        QDir(ftp.home()).mkpath(QStringLiteral("rozezizud"));
        open(lab, webPort, adjustConfig);
    }

    void open(const RouterLab &lab, int webPort, bool fromSettings = true)
    {
        MestrelConfig config = ws.config();
        // The box as the settings have it: this test runs inside its own lab.
        if (fromSettings)
            config.openRouterPort.reset();
        if (webPort)
            config.wanFallbacks = QStringLiteral("http://%1:%2/ip").arg(lab.options().outsideAddress).arg(webPort);
        window = std::make_unique<TFormMestrel>(config);
        TFormMestrel &a = *window;
        a.EditHost->setText(QStringLiteral("127.0.0.1"));
        a.EditUser->setText(QStringLiteral("friend"));
        a.JvEditPassword->setText(QStringLiteral("s3cret"));
        a.JvDBSpinEditPort->setValue(ftp.port());
        a.CheckBoxPassiveMode->setChecked(true);
        a.EditPath->setText(QStringLiteral("rozezizud/"));
        a.EditNickName->setText(QStringLiteral("Alice"));
        a.show();
        QVERIFY(QTest::qWaitForWindowExposed(&a));
        QVERIFY(QTest::qWaitFor([&]() { return a.activated(); }, 20000));
    }

    // The toggle clicked, and the run and the router's step to their ends.
    bool toggle()
    {
        window->ButtonOnlineOffline->click();
        return QTest::qWaitFor([&]() { return !window->publishRunning() && !window->PortMap.busy(); }, 40000);
    }

    QByteArray record() const { return readFile(QDir(ftp.home()).filePath(QStringLiteral("rozezizud/ZoziRuva.txt"))); }
    QString line() const { return window->LabelStatusRouter->text(); }

    // With DORVANE_PICTURES naming a folder (tools/screenshots.sh sets it), the publisher panel
    // as it shows this state is saved there as `name`, for the user guide.
    void picture(const char *name) const
    {
        const QString folder = qEnvironmentVariable("DORVANE_PICTURES");
        if (folder.isEmpty())
            return;
        QTest::qWait(300);
        QVERIFY(window->GroupBoxPublisher->grab().save(QDir(folder).filePath(QLatin1String(name)), "PNG"));
    }
};

#define ENTER_LAB(lab, ...)                                                                                          \
    if (const QString why = RouterLab::skipReason(); !why.isEmpty())                                                 \
        QSKIP(qPrintable(why));                                                                                      \
    RouterLab lab{__VA_ARGS__};                                                                                      \
    QVERIFY2(lab.ok(), qPrintable(lab.why()));                                                                       \
    QVERIFY(lab.enterLan())

} // namespace

class TestRouter : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        HttpClient::globalInit();
        Dialogs::setAutomatic(true);
    }

    // Online: the port forwarded, the record carries the address the echo page saw, a datagram
    // from outside arrives; the line and its detail as a screen reader gets them. Offline: the
    // forwarding gone.
    void onlineAndOffline()
    {
        ENTER_LAB(lab);
        QVERIFY2(lab.startMiniupnpd(), qPrintable(lab.why()));
        const int web = lab.startOutsideWeb(lab.path(QStringLiteral(".")));
        QVERIFY2(web, qPrintable(lab.why()));
        Installation alice(lab, web);
        TFormMestrel &a = *alice.window;
        QVERIFY(a.CheckBoxOpenPort->isChecked());
        QCOMPARE(alice.line(), QStringLiteral("Router: the port is opened on the router when you go online"));

        QVERIFY(alice.toggle());
        QCOMPARE(a.LabelStatusFtp->text(), QStringLiteral("FTP OK! (You are ONLINE)"));
        QCOMPARE(alice.record(), QByteArray("Ip: 80.100.100.1:11676 NickName: Alice::\r\n"));
        QCOMPARE(a.EditWanIp->text(), QStringLiteral("80.100.100.1"));
        QVERIFY2(QRegularExpression(QStringLiteral("^Router: port 11676 open \\(NAT-PMP\\) until \\d\\d:\\d\\d$"))
                     .match(alice.line())
                     .hasMatch(),
                 qPrintable(alice.line()));
        alice.picture("router-open.png");
        // What a screen reader gets: the line as the label's name, what lies behind it as its
        // description; the tooltip says the same.
        QAccessibleInterface *label = QAccessible::queryAccessibleInterface(a.LabelStatusRouter);
        QVERIFY(label);
        QCOMPARE(label->text(QAccessible::Name), alice.line());
        QCOMPARE(label->text(QAccessible::Description), a.PortMap.detail());
        QVERIFY(a.PortMap.detail().contains(QLatin1String("The router's public address: 80.100.100.1.")));
        QCOMPARE(toolTipShows(a.LabelStatusRouter->toolTip()), a.PortMap.detail());
        QAccessibleInterface *box = QAccessible::queryAccessibleInterface(a.CheckBoxOpenPort);
        QCOMPARE(box->text(QAccessible::Name), QStringLiteral("Open the port on my router"));
        QVERIFY(!box->text(QAccessible::Description).isEmpty());
        QVERIFY(lab.datagramReaches(Port, Port));

        QVERIFY(alice.toggle());
        QCOMPARE(alice.record(), QByteArray("Ip: OFFLINE:11676 NickName: Alice::\r\n"));
        QCOMPARE(alice.line(), QStringLiteral("Router: port 11676 closed (you are offline)"));
        alice.picture("router-closed.png");
        QCOMPARE(lab.forwards(), QStringList());
        QVERIFY(!lab.datagramReaches(Port, Port, 500));
    }

    // The router grants another external port: the record carries it, the field keeps the local
    // one.
    void grantedPortInTheRecord()
    {
        ENTER_LAB(lab);
        QVERIFY2(lab.startResponder(QStringLiteral("natpmp-port")), qPrintable(lab.why()));
        const int web = lab.startOutsideWeb(lab.path(QStringLiteral(".")));
        QVERIFY2(web, qPrintable(lab.why()));
        Installation alice(lab, web);
        QVERIFY(alice.toggle());
        QCOMPARE(alice.record(), QByteArray("Ip: 80.100.100.1:12676 NickName: Alice::\r\n"));
        QCOMPARE(alice.window->JvSpinEditPortRozezizud->value(), Port);
        QVERIFY2(alice.line().startsWith(QLatin1String("Router: port 11676 open (NAT-PMP) as port 12676 until ")),
                 qPrintable(alice.line()));
        // The next publication carries it too; offline goes back to the local port.
        alice.window->Transmitter();
        QVERIFY(QTest::qWaitFor([&]() { return !alice.window->publishRunning() && !alice.window->PortMap.busy(); }, 40000));
        QCOMPARE(alice.record(), QByteArray("Ip: 80.100.100.1:12676 NickName: Alice::\r\n"));
        QVERIFY(alice.toggle());
        QCOMPARE(alice.record(), QByteArray("Ip: OFFLINE:11676 NickName: Alice::\r\n"));
    }

    // No address service answers: the router's own public address stands in, since a mapping is
    // in place there.
    void routerAddressStandsIn()
    {
        ENTER_LAB(lab);
        QVERIFY2(lab.startMiniupnpd(), qPrintable(lab.why()));
        Installation alice(lab, 0);
        QVERIFY(alice.toggle());
        QCOMPARE(alice.window->LabelStatusWANIp->text(), QStringLiteral("Cannot get WAN IP. [OFFILNE]"));
        QCOMPARE(alice.record(), QByteArray("Ip: 80.100.100.1:11676 NickName: Alice::\r\n"));
        QCOMPARE(alice.window->EditWanIp->text(), QStringLiteral("80.100.100.1"));
        QVERIFY(alice.line().startsWith(QLatin1String("Router: port 11676 open (NAT-PMP) until ")));
        QVERIFY(alice.toggle());
    }

    // The close (answered Yes), and the end from outside, remove the forwarding before the
    // window goes.
    void closeRemoves_data()
    {
        QTest::addColumn<bool>("fromOutside");
        QTest::newRow("the close") << false;
        QTest::newRow("the end from outside") << true;
    }

    void closeRemoves()
    {
        QFETCH(bool, fromOutside);
        ENTER_LAB(lab);
        QVERIFY2(lab.startMiniupnpd(false, true), qPrintable(lab.why()));
        const int web = lab.startOutsideWeb(lab.path(QStringLiteral(".")));
        Installation alice(lab, web);
        QVERIFY(alice.toggle());
        QVERIFY(alice.line().startsWith(QLatin1String("Router: port 11676 open (UPnP) until ")));
        QCOMPARE(lab.forwards().size(), 2);
        if (fromOutside) {
            alice.window->EndSession(QStringLiteral("test"));
        } else {
            Dialogs::setNextAnswer(Dialogs::Answer::Yes);
            QVERIFY(closeWindow(*alice.window));
        }
        QCOMPARE(lab.forwards(), QStringList());
        QCOMPARE(alice.record(), QByteArray("Ip: OFFLINE:11676 NickName: Alice::\r\n"));
        QVERIFY(!lab.datagramReaches(Port, Port, 500));
    }

    // Behind the provider's carrier-grade NAT: the line says why friends cannot call, and the
    // record is as without a router.
    void carrierGradeNat()
    {
        RouterLab::Options options;
        options.wanAddress = QStringLiteral("100.64.0.2");
        options.wanPrefix = 10;
        options.outsideAddress = QStringLiteral("100.64.0.1");
        ENTER_LAB(lab, options);
        QVERIFY2(lab.startMiniupnpd(), qPrintable(lab.why()));
        const int web = lab.startOutsideWeb(lab.path(QStringLiteral(".")));
        Installation alice(lab, web);
        QVERIFY(alice.toggle());
        QCOMPARE(alice.line(), SharedLine);
        alice.picture("router-shared.png");
        QCOMPARE(alice.record(), QByteArray("Ip: 100.64.0.2:11676 NickName: Alice::\r\n"));
        QCOMPARE(lab.forwards(), QStringList());
        QVERIFY(alice.window->LabelStatusRouter->accessibleDescription().contains(QLatin1String("provider")));
        QVERIFY(alice.toggle());
    }

    // No NAT-PMP, no UPnP: said plainly; the record as without a router.
    void noRouter()
    {
        ENTER_LAB(lab);
        const int web = lab.startOutsideWeb(lab.path(QStringLiteral(".")));
        Installation alice(lab, web);
        QVERIFY(alice.toggle());
        QCOMPARE(alice.line(), QStringLiteral("Router: no router answered (UPnP and NAT-PMP); forward port 11676 to "
                                              "this computer by hand"));
        alice.picture("router-none.png");
        QCOMPARE(alice.record(), QByteArray("Ip: 80.100.100.1:11676 NickName: Alice::\r\n"));
        QVERIFY(alice.toggle());
    }

    // The router says no: the line says so, and its reason, the router's own words, is shown as
    // plain text wherever it goes.
    void refused()
    {
        ENTER_LAB(lab);
        QVERIFY2(lab.startResponder(QStringLiteral("upnp-refuse")), qPrintable(lab.why()));
        const int web = lab.startOutsideWeb(lab.path(QStringLiteral(".")));
        Installation alice(lab, web);
        QVERIFY(alice.toggle());
        QCOMPARE(alice.line(), QStringLiteral("Router: the router refused to open port 11676; forward it to this "
                                              "computer by hand"));
        alice.picture("router-refused.png");
        const QString reason = QStringLiteral("UPnP: AddPortMapping: UPnP error 606 (&lt;b&gt;Action not authorized&lt;/b&gt;).");
        QVERIFY2(alice.window->PortMap.detail().contains(reason), qPrintable(alice.window->PortMap.detail()));
        QVERIFY(alice.window->LabelStatusRouter->accessibleDescription().contains(reason));
        QVERIFY2(toolTipShows(alice.window->LabelStatusRouter->toolTip()).contains(reason),
                 qPrintable(alice.window->LabelStatusRouter->toolTip()));
        QCOMPARE(alice.window->LabelStatusRouter->textFormat(), Qt::PlainText);
        QCOMPARE(alice.record(), QByteArray("Ip: 80.100.100.1:11676 NickName: Alice::\r\n"));
        QVERIFY(alice.toggle());
    }

    // Unticked, the router hears nothing at all, and settings.ini keeps the choice in [Router];
    // a window that leaves the box alone adds no such section.
    void settingOff()
    {
        ENTER_LAB(lab);
        QVERIFY2(lab.startMiniupnpd(), qPrintable(lab.why()));
        const int web = lab.startOutsideWeb(lab.path(QStringLiteral(".")));
        {
            Installation untouched(lab, web);
            untouched.window.reset();
            QVERIFY(!readFile(untouched.ws.path(QStringLiteral("settings.ini"))).contains("[Router]"));
        }
        Installation alice(lab, web);
        alice.window->CheckBoxOpenPort->click();
        QVERIFY(!alice.window->CheckBoxOpenPort->isChecked());
        QCOMPARE(alice.line(), QStringLiteral("Router: port mapping off"));
        QVERIFY(alice.toggle());
        QCOMPARE(alice.record(), QByteArray("Ip: 80.100.100.1:11676 NickName: Alice::\r\n"));
        QCOMPARE(alice.line(), QStringLiteral("Router: port mapping off"));
        alice.picture("router-off.png");
        QVERIFY(alice.toggle());
        QTest::qWait(500);
        QCOMPARE(lab.routerRequests(), 0);
        QCOMPARE(lab.forwards(), QStringList());

        alice.window.reset();
        QVERIFY(readFile(alice.ws.path(QStringLiteral("settings.ini"))).contains("[Router]\r\nOpenPort=FALSE\r\n"));
        alice.open(lab, web);
        QVERIFY(!alice.window->CheckBoxOpenPort->isChecked());
        QCOMPARE(alice.line(), QStringLiteral("Router: port mapping off"));
    }
};

QTEST_MAIN(TestRouter)
#include "tst_router.moc"
