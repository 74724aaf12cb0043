// Windows only, with real windows (Wine's windows platform on a private X server, which the
// registration starts): settings.ini beside the program with the exact bytes of a first run, the
// friends list in the current folder, the session's end (WM_QUERYENDSESSION, then WM_ENDSESSION)
// publishing the offline record and saving without a question, and the window placement keys read
// and written with the real placement (GetWindowPlacement, SetWindowPlacement). Without a window
// system that can make windows, each skips.

#include "ProgramCopy.h"
#include "TestSupport.h"

#include "app/Extended80.h"
#include "app/IniFile.h"
#include "app/SettingsValues.h"
#include "app/UnitMestrel.h"
#include "platform/Dialogs.h"
#include "platform/HttpClient.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QProcess>
#include <QScreen>
#include <QTest>

#include <windows.h>

using namespace TestSupport;

namespace {

const QString MainTitle = QStringLiteral("Dorvane By Zelkora");

QString noWindows()
{
    return QGuiApplication::platformName() == QLatin1String("windows")
        ? QString()
        : QStringLiteral("needs Qt's windows platform (the registration runs this test on Xvfb), not %1")
              .arg(QGuiApplication::platformName());
}

// The real program's main window, once it is there.
HWND waitForMainWindow(int ms = 30000)
{
    HWND found = nullptr;
    QTest::qWaitFor([&]() { return (found = FindWindowA(nullptr, MainTitle.toLatin1().constData())) != nullptr; }, ms);
    return found;
}

WINDOWPLACEMENT placementOf(HWND window)
{
    WINDOWPLACEMENT placement{};
    placement.length = sizeof placement;
    GetWindowPlacement(window, &placement);
    return placement;
}

QByteArray four(int a, int b, int c, int d)
{
    return QByteArray::fromStdString(SettingsValues::writeFour({a, b, c, d}));
}

QByteArray screenSuffix()
{
    return QByteArray::fromStdString(SettingsValues::screenSuffix(GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)));
}

int pixelsPerInch()
{
    HDC screen = GetDC(nullptr);
    const int ppi = GetDeviceCaps(screen, LOGPIXELSY);
    ReleaseDC(nullptr, screen);
    return ppi;
}

// Ends the program as a log-off does: it is asked whether the session may end, then told that it
// ends. Returns the program's answer to the question (TRUE: it may).
LRESULT endTheSession(HWND window)
{
    DWORD_PTR answer = 0;
    SendMessageTimeoutA(window, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF, SMTO_NORMAL, 60000, &answer);
    SendMessageTimeoutA(window, WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF, SMTO_NORMAL, 10000, nullptr);
    return static_cast<LRESULT>(answer);
}

std::string fromFile(const QString &path, const char *key)
{
    const QByteArray bytes = readFile(path);
    return IniFile::parse(std::string_view(bytes.constData(), static_cast<size_t>(bytes.size())))
        .value("Form1", key)
        .value_or("<missing>");
}

} // namespace

class TestWindowsSettings : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        HttpClient::globalInit();
        Dialogs::setAutomatic(true);
    }

    // A first run, started from another folder and ended by the session's end: settings.ini
    // beside the program, with the window's real placement and the first start's values, and the
    // friends list in the current folder; nothing is asked.
    void firstRunBesideTheProgram()
    {
        if (const QString why = noWindows(); !why.isEmpty())
            QSKIP(qPrintable(why));
        const ProgramCopy copy;
        writeFile(copy.sitesList(), QByteArray());
        const auto program = copy.start({}, QStringLiteral("windows"));
        QVERIFY(program->state() == QProcess::Running);
        HWND window = waitForMainWindow();
        QVERIFY(window);
        // The activation has run once the general timer has moved the bar; the placement is then
        // what the end will save.
        QTest::qWait(1500);
        const WINDOWPLACEMENT placement = placementOf(window);
        QCOMPARE(endTheSession(window), LRESULT(TRUE));
        QVERIFY(program->waitForFinished(30000));
        QCOMPARE(program->exitCode(), 0);

        const RECT &r = placement.rcNormalPosition;
        const QByteArray normPos = four(r.left, r.top, r.right, r.bottom);
        const QByteArray minMax = four(placement.ptMinPosition.x, placement.ptMinPosition.y,
                                       placement.ptMaxPosition.x, placement.ptMaxPosition.y);
        const QByteArray expected = "[Form1]\r\n"
                                    "FormVersion=0\r\n"
                                    "ShowCmd=1\r\n"
                                    "Flags=" + QByteArray::number(placement.flags) + "\r\n"
                                    "PixelsPerInch=" + QByteArray::number(pixelsPerInch()) + "\r\n"
                                    "MinMaxPos" + screenSuffix() + "=" + minMax + "\r\n"
                                    "MinMaxPos=" + minMax + "\r\n"
                                    "NormPos" + screenSuffix() + "=" + normPos + "\r\n"
                                    "NormPos=" + normPos + "\r\n"
                                    "EditPath_Text=\r\n"
                                    "EditHost_Text=\r\n"
                                    "EditUser_Text=\r\n"
                                    "EditRozezizudPath_Text=C:\\Program Files\\Rozezizud\\rozezizud164.exe\r\n"
                                    "EditNickName_Text=\r\n"
                                    "CheckBoxPassiveMode_Checked=FALSE\r\n"
                                    "CheckBoxAutoOnline_Checked=FALSE\r\n"
                                    "JvDBSpinEditPort_Value=00000000000000A80340\r\n"
                                    "JvEditPassword_Text=\r\n"
                                    "JvSpinEditRefreshRec_Value=00000000000000F00340\r\n"
                                    "JvSpinEditPortRozezizud_Value=00000000000070B60C40\r\n"
                                    "JvSpinEditRefreshTransmit_Value=00000000000000F00440\r\n"
                                    "\r\n";
        QCOMPARE(readFile(copy.settings()), expected);
        QVERIFY(!QFileInfo::exists(copy.path(QStringLiteral("cwd/settings.ini"))));
        QVERIFY(QFileInfo::exists(copy.sitesList()));
        QVERIFY(!QFileInfo::exists(copy.path(QStringLiteral("SitesList.txt"))));
    }

    // Online, the session's end publishes the offline record before the program ends, and saves
    // without asking.
    void sessionEndPublishesOffline()
    {
        if (const QString why = noWindows(); !why.isEmpty())
            QSKIP(qPrintable(why));
        const ProgramCopy copy;
        HttpFixture web;
        web.route(QStringLiteral("/"), 200, QStringLiteral("OK"), "<title>Find My IP Address : 203.0.113.7</title>");
        FtpFixture ftp;
        QDir(ftp.home()).mkpath(QStringLiteral("rozezizud"));
        const QByteArray nowhere = "127.0.0.1:" + QByteArray::number(closedPort());
        writeFile(copy.settings(),
                  "[Form1]\r\nEditHost_Text=127.0.0.1\r\nEditUser_Text=friend\r\nJvEditPassword_Text=s3cret\r\n"
                  "JvDBSpinEditPort_Value=" + QByteArray::fromStdString(Extended80::encode(ftp.port()))
                      + "\r\nCheckBoxPassiveMode_Checked=TRUE\r\nEditPath_Text=rozezizud/\r\n"
                        "EditNickName_Text=Bob\r\nCheckBoxAutoOnline_Checked=TRUE\r\n\r\n[Network]\r\nWanIpService1="
                      + web.hostPort().toLatin1() + "\r\nWanIpService2=" + nowhere + "\r\nWanIpFallbacks=http://" + nowhere
                      + "/\r\nVersionHost=" + nowhere + "\r\n\r\n[Router]\r\nOpenPort=FALSE\r\n\r\n");
        writeFile(copy.sitesList(), QByteArray());
        const auto program = copy.start({}, QStringLiteral("windows"));
        HWND window = waitForMainWindow();
        QVERIFY(window);
        const QString presence = QDir(ftp.home()).filePath(QStringLiteral("rozezizud/ZoziRuva.txt"));
        QVERIFY(QTest::qWaitFor([&]() { return readFile(presence) == "Ip: 203.0.113.7:11676 NickName: Bob::\r\n"; }, 30000));
        QCOMPARE(endTheSession(window), LRESULT(TRUE));
        QVERIFY(program->waitForFinished(30000));
        QCOMPARE(program->exitCode(), 0);
        QCOMPARE(readFile(presence), QByteArray("Ip: OFFLINE:11676 NickName: Bob::\r\n"));
        // Saved: the password only in its protected form.
        QVERIFY(QString::fromStdString(fromFile(copy.settings(), "JvEditPassword_Text")).startsWith(QLatin1String("{dpapi}")));
        QVERIFY(!readFile(copy.settings()).contains("s3cret"));
        QCOMPARE(fromFile(copy.settings(), "EditNickName_Text"), std::string("Bob"));
    }

    // The placement keys of the screen's size are applied to the real placement (normal place,
    // minimized position with the flags that allow it), the window keeping its own size; what
    // the placement holds at the close is written back, the normal place also while maximized.
    void placementRoundTrip_data()
    {
        QTest::addColumn<int>("showCmd");
        QTest::newRow("normal") << 1;
        QTest::newRow("maximized") << 3;
    }

    void placementRoundTrip()
    {
        if (const QString why = noWindows(); !why.isEmpty())
            QSKIP(qPrintable(why));
        QFETCH(int, showCmd);
        Workspace ws;
        writeFile(QDir(ws.workDir()).filePath(QStringLiteral("SitesList.txt")), QByteArray());
        const QByteArray suffix = screenSuffix();
        writeFile(ws.path(QStringLiteral("settings.ini")),
                  "[Form1]\r\nFormVersion=0\r\nShowCmd=" + QByteArray::number(showCmd) + "\r\nFlags=1\r\nPixelsPerInch="
                      + QByteArray::number(pixelsPerInch()) + "\r\nMinMaxPos" + suffix + "=10,20,30,40\r\nMinMaxPos=1,2,3,4\r\nNormPos"
                      + suffix + "=120,90,121,91\r\nNormPos=5,6,7,8\r\n\r\n");
        QRect size;
        UINT flags = 0;
        std::string minMax;
        {
            TFormMestrel w(ws.config());
            w.show();
            QVERIFY(QTest::qWaitFor([&]() { return w.activated(); }, 20000));
            HWND window = reinterpret_cast<HWND>(w.winId());
            WINDOWPLACEMENT p = placementOf(window);
            QCOMPARE(int(p.rcNormalPosition.left), 120);
            QCOMPARE(int(p.rcNormalPosition.top), 90);
            // Its own size, not the file's.
            QVERIFY(p.rcNormalPosition.right - p.rcNormalPosition.left > 100);
            // The minimized position, which the file's flags let it set (the maximized position
            // and the flags are the system's to report: Windows puts a maximized window on its
            // screen's work area, whatever the file says).
            QCOMPARE(int(p.ptMinPosition.x), 10);
            QCOMPARE(int(p.ptMinPosition.y), 20);
            QCOMPARE(bool(IsZoomed(window)), showCmd == 3);
            QCOMPARE(w.isMaximized(), showCmd == 3);

            // Moved by the system: the close writes where the placement says.
            p.rcNormalPosition.left += 80;
            p.rcNormalPosition.right += 80;
            p.rcNormalPosition.top += 30;
            p.rcNormalPosition.bottom += 30;
            p.ptMinPosition = POINT{5, 6};
            p.showCmd = showCmd == 3 ? SW_SHOWMAXIMIZED : SW_SHOWNORMAL;
            p.flags |= WPF_SETMINPOSITION;
            QVERIFY(SetWindowPlacement(window, &p));
            QTest::qWait(200);
            const WINDOWPLACEMENT after = placementOf(window);
            QCOMPARE(int(after.rcNormalPosition.left), int(p.rcNormalPosition.left));
            QCOMPARE(int(after.ptMinPosition.x), 5);
            flags = after.flags;
            minMax = four(after.ptMinPosition.x, after.ptMinPosition.y, after.ptMaxPosition.x, after.ptMaxPosition.y)
                         .toStdString();
            size = QRect(QPoint(after.rcNormalPosition.left, after.rcNormalPosition.top),
                         QPoint(after.rcNormalPosition.right, after.rcNormalPosition.bottom));
            Dialogs::setNextAnswer(Dialogs::Answer::Yes);
            w.close();
        }
        const QString file = ws.path(QStringLiteral("settings.ini"));
        const std::string normPos = four(size.left(), size.top(), size.right(), size.bottom()).toStdString();
        QCOMPARE(fromFile(file, ("NormPos" + suffix).constData()), normPos);
        QCOMPARE(fromFile(file, "NormPos"), normPos);
        QVERIFY(minMax.starts_with("5,6,"));
        QCOMPARE(fromFile(file, ("MinMaxPos" + suffix).constData()), minMax);
        QCOMPARE(fromFile(file, "MinMaxPos"), minMax);
        QCOMPARE(fromFile(file, "ShowCmd"), std::to_string(showCmd));
        QCOMPARE(fromFile(file, "Flags"), std::to_string(flags));
    }
};

QTEST_MAIN(TestWindowsSettings)
#include "tst_windows_settings.moc"
