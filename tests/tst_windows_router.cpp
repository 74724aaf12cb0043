// Windows only: the router's part that is Windows' own. The default route and this computer's
// address on its interface come from the IP helper functions (under Wine: the machine's own
// table, which Linux's `ip route` reads too: the two must agree; nothing is sent); NAT-PMP goes
// out after the socket library is started, here to a scripted router on 127.0.0.1
// (tests/fixtures/router_responder.py).

#include "TestSupport.h"

#include "platform/RouterClient.h"

#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

using namespace TestSupport;

namespace {

// What a Linux program prints; empty when it cannot be run.
QString hostOutput(const QString &program, const QStringList &arguments)
{
    const QString path = hostProgram(program);
    if (path.isEmpty())
        return {};
    HostProcess process;
    process.start(path, arguments);
    if (!process.waitForFinished(20000) || process.exitCode() != 0)
        return {};
    return QString::fromLocal8Bit(process.readAllStandardOutput());
}

} // namespace

class TestWindowsRouter : public QObject
{
    Q_OBJECT

private slots:
    void defaultRouteIsTheSystems()
    {
        if (const QString why = hostProgramsMissing(); !why.isEmpty())
            QSKIP(qPrintable(why));
        const QString table = hostOutput(QStringLiteral("ip"), {QStringLiteral("-4"), QStringLiteral("route"),
                                                                QStringLiteral("show"), QStringLiteral("default")});
        std::string why;
        const auto route = RouterClient::defaultRoute(&why);
        static const QRegularExpression via(QStringLiteral("^default via (\\S+) dev (\\S+)"), QRegularExpression::MultilineOption);
        const QRegularExpressionMatch first = via.match(table);
        if (!first.hasMatch()) {
            QVERIFY(!route);
            QCOMPARE(QString::fromStdString(why), QStringLiteral("this computer has no default route, so there is no router to ask"));
            return;
        }
        QVERIFY2(route, why.c_str());
        const QString gateway = first.captured(1);
        QCOMPARE(QString::fromStdString(Ipv4::dotted(route->gateway)), gateway);
        const QString towards = hostOutput(QStringLiteral("ip"), {QStringLiteral("-4"), QStringLiteral("route"),
                                                                  QStringLiteral("get"), gateway});
        static const QRegularExpression source(QStringLiteral(" src (\\S+)"));
        QCOMPARE(QString::fromStdString(Ipv4::dotted(route->own)), source.match(towards).captured(1));
        QVERIFY(!route->interfaceName.empty());
    }

    // libnatpmp's socket works only once the socket library is started (error 10093 otherwise).
    void natpmpAfterTheSocketLibraryStarts()
    {
        if (const QString why = hostProgramsMissing(); !why.isEmpty())
            QSKIP(qPrintable(why));
        QTemporaryDir dir;
        HostProcess router;
        router.start(python(), {QDir(fixturesDir()).filePath(QStringLiteral("router_responder.py")),
                                QStringLiteral("natpmp-shared"), QStringLiteral("127.0.0.1"),
                                dir.filePath(QStringLiteral("router.log"))});
        QVERIFY(router.waitForReadyRead(20000));
        QVERIFY(router.readAllStandardOutput().contains("ready"));
        // Only this loopback router is asked.
        RouterClient::setTrafficCheck([](const RouterClient::Route &route) { return route.gateway == 0x7f000001; });
        RouterClient::Route loopback;
        loopback.interfaceName = "loopback";
        loopback.gateway = 0x7f000001;
        loopback.own = 0x7f000001;
        const RouterClient::Cancel cancel{false};
        const RouterClient::NatPmpReply reply = RouterClient::natpmpPublicAddress(loopback, {}, cancel);
        RouterClient::setTrafficCheck([](const RouterClient::Route &) { return false; });
        router.kill();
        router.waitForFinished(5000);
        QVERIFY2(reply.ok(), reply.why.c_str());
        QCOMPARE(QString::fromStdString(Ipv4::dotted(reply.publicAddress)), QStringLiteral("100.64.0.2"));
    }
};

QTEST_GUILESS_MAIN(TestWindowsRouter)
#include "tst_windows_router.moc"
