// Takes the user guide's pictures from the program's own main window (the TFormMestrel the
// program's main() makes, from the program's libraries), on the X server, notification area and
// loopback servers that tools/screenshots.sh starts for it:
//
//   dorvane_screenshots OUTPUT_FOLDER MAIN_FOLDER SFTP_FOLDER
//
// Each of the two folders holds a settings.ini and a "data" folder with SitesList.txt: the
// first publishes by FTP and has friends in each state (one whose read is still under way), the second publishes by SFTP to a
// server not seen before. Writes main-window.png, share-404.png (the publisher panel after an
// upload to a folder the web server does not serve), add-site.png, invitation.png (the dialog an
// invitation link opens), server-key.png and tray-menu.png; prints what it waited for in vain and
// ends with 1 when something never came.

#include "app/MestrelConfig.h"
#include "app/UnitMestrel.h"
#include "platform/HttpClient.h"
#include "presence/UnitAddSite.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QThread>
#include <QToolButton>
#include <QTimer>

#include <cstdio>
#include <functional>

namespace {

QString Output;
int Failures = 0;

// Runs the event loop until `done` or until `ms` have passed; whether `done` came.
bool waitFor(const std::function<bool()> &done, int ms)
{
    const QDeadlineTimer deadline(ms);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        QThread::msleep(10);
    }
    return true;
}

// The same for something the pictures need: says so, and counts it, when it never comes.
bool expect(const std::function<bool()> &done, int ms, const char *what)
{
    if (waitFor(done, ms))
        return true;
    std::fprintf(stderr, "screenshots: no %s within %d s\n", what, ms / 1000);
    ++Failures;
    return false;
}

// Lets the window system draw what has changed.
void settle(int ms)
{
    waitFor([]() { return false; }, ms);
}

void save(const QPixmap &picture, const QString &name)
{
    const QString file = QDir(Output).filePath(name);
    if (picture.isNull() || !picture.save(file, "PNG")) {
        std::fprintf(stderr, "screenshots: %s could not be written\n", qPrintable(file));
        ++Failures;
        return;
    }
    std::printf("%s (%dx%d)\n", qPrintable(file), picture.width(), picture.height());
}

MestrelConfig configIn(const QString &folder)
{
    MestrelConfig config;
    config.workDir = QDir(folder).filePath(QStringLiteral("data"));
    config.settingsPath = QDir(folder).filePath(QStringLiteral("settings.ini"));
    config.keyDir = folder;
    config.useSecretService = false;
    return config;
}

QWidget *shownTopLevel(const std::function<bool(QWidget *)> &wanted)
{
    for (QWidget *widget : QApplication::topLevelWidgets())
        if (widget->isVisible() && wanted(widget))
            return widget;
    return nullptr;
}

// The window the notification area shows for the program's icon.
QWidget *dockedIcon()
{
    return shownTopLevel([](QWidget *w) { return qstrcmp(w->metaObject()->className(), "QSystemTrayIconSys") == 0; });
}

void mainWindow(TFormMestrel &w)
{
    w.show();
    expect([&]() { return w.activated(); }, 60000, "address for the main window");
    w.ButtonOnlineOffline->click();
    expect([&]() { return w.LabelStatusFtp->text().startsWith(QLatin1String("FTP OK!")) && !w.publishRunning(); },
           60000, "publication");
    expect([&]() { return w.LabelStatusFtpDetail->text().startsWith(QLatin1String("friends can read")); }, 30000,
           "read-back of the user's own file");
    // Every friend read, or his read failed, but Eve, whose server holds its reply: her first
    // read is still under way in the picture.
    w.RefreshSites();
    expect([&]() {
        for (int row = 0; row < w.Sites.size(); ++row) {
            const Friend &f = w.Sites.at(row);
            if (f.lastOutcome == Friend::Outcome::NotFetched && f.site.find("/~eve/") == std::string::npos)
                return false;
        }
        return true;
    }, 60000, "receive pass");
    w.SetItemIndex(0);
    settle(1500);
    save(w.grab(), QStringLiteral("main-window.png"));
}

// "My address for friends" pointing where the web server serves nothing: the next publication
// says so under its status. The panel alone; the address is put back afterwards.
void shareNotFound(TFormMestrel &w)
{
    const QString kept = w.EditMyAddress->text();
    w.EditMyAddress->setText(QStringLiteral("http://www.example.net/zed/rozezizud/ZoziRuva.txt"));
    w.Transmitter();
    expect([&]() { return w.LabelStatusFtpDetail->text().startsWith(QLatin1String("404 Not Found")); }, 60000,
           "read-back answered 404");
    settle(800);
    save(w.GroupBoxPublisher->grab(), QStringLiteral("share-404.png"));
    w.EditMyAddress->setText(kept);
}

// A friend's invitation link, as a click on it hands it over: the Add Site dialog filled in.
void invitationDialog(TFormMestrel &w)
{
    w.OpenInvitation(QStringLiteral("dorvane:add?url=http%3A%2F%2Fwww.example.net%2F~erin%2Frozezizud%2FZoziRuva.txt&name=Erin"));
    TFormAddSite &dialog = w.addSiteForm();
    if (!expect([&]() { return dialog.isVisible(); }, 10000, "Add Site dialog from a link"))
        return;
    settle(800);
    save(dialog.grab(), QStringLiteral("invitation.png"));
    dialog.reject();
    settle(300);
}

void addSiteDialog(TFormMestrel &w)
{
    // The dialog is modal: it is filled in and taken from within its own event loop.
    QTimer::singleShot(0, &w, [&w]() {
        TFormAddSite &dialog = w.addSiteForm();
        expect([&]() { return dialog.isVisible(); }, 10000, "Add Site dialog");
        dialog.EditUrl->setText(QStringLiteral("http://www.example.net/~erin/rozezizud/ZoziRuva.txt"));
        settle(800);
        save(dialog.grab(), QStringLiteral("add-site.png"));
        dialog.reject();
    });
    w.ButtonAddSite->click();
}

void serverKeyQuestion(TFormMestrel &s)
{
    s.show();
    expect([&]() { return s.activated(); }, 60000, "address for the SFTP window");
    s.ButtonOnlineOffline->click();
    QWidget *question = nullptr;
    expect([&]() {
        question = shownTopLevel([](QWidget *w) {
            return qobject_cast<QMessageBox *>(w) && w->windowTitle() == QLatin1String("Unknown server");
        });
        return question != nullptr;
    }, 60000, "server-key question");
    if (!question)
        return;
    settle(800);
    save(question->grab(), QStringLiteral("server-key.png"));
    question->close();
    expect([&]() { return !s.publishRunning(); }, 30000, "end of the refused publication");
    s.hide();
}

// "Protocol" WebDAV filled in for a Nextcloud's folder, before the first publication: the port
// follows, "Passive Mode" greys, and the suggested address is the file's own address there. The
// panel alone.
void webDavPanel(TFormMestrel &d)
{
    d.show();
    expect([&]() { return d.activated(); }, 60000, "address for the WebDAV window");
    d.ComboBoxProtocolChange(UploadProtocol::WebDav);
    d.EditHost->setText(QStringLiteral("cloud.example.net"));
    d.EditUser->setText(QStringLiteral("bob"));
    d.EditPath->setText(QStringLiteral("remote.php/dav/files/bob/rozezizud/"));
    d.EditMyAddress->clear();
    settle(800);
    save(d.GroupBoxPublisher->grab(), QStringLiteral("webdav.png"));
    d.hide();
}

void trayMenu(TFormMestrel &w)
{
    w.JvCaptionButton1->click();
    QWidget *icon = nullptr;
    expect([&]() { return (icon = dockedIcon()) != nullptr; }, 30000, "icon in the notification area");
    if (!icon)
        return;
    settle(1000);
    QMenu *menu = w.trayMenu();
    // A real right click through the X server, sent again while the icon is still settling in;
    // at the icon's lower right corner, so the menu opens beside the icon rather than over it.
    const QString x = QString::number(icon->width() - 2), y = QString::number(icon->height() - 2);
    for (int i = 0; i < 10 && !menu->isVisible(); ++i) {
        QProcess::execute(QStringLiteral("xdotool"), {"mousemove", "--window", QString::number(icon->winId()), x, y,
                                                      "click", "3"});
        waitFor([&]() { return menu->isVisible(); }, 2000);
    }
    if (!expect([&]() { return menu->isVisible(); }, 1000, "tray menu"))
        return;
    settle(800);
    // The notification area's icon and the menu below it, with a margin.
    const QRect iconArea = w.trayIcon()->geometry();
    const QRect area = iconArea.united(menu->geometry()).adjusted(-40, -8, 8, 8);
    QScreen *screen = QGuiApplication::primaryScreen();
    save(screen->grabWindow(0, area.x(), area.y(), area.width(), area.height()), QStringLiteral("tray-menu.png"));
    QProcess::execute(QStringLiteral("xdotool"), {"key", "Escape"});
}

} // namespace

int main(int argc, char *argv[])
{
    HttpClient::globalInitAtStartIfNeeded();
    QApplication app(argc, argv);
    if (argc != 4) {
        std::fprintf(stderr, "usage: dorvane_screenshots OUTPUT_FOLDER MAIN_FOLDER SFTP_FOLDER\n");
        return 2;
    }
    Output = QString::fromLocal8Bit(argv[1]);
    // A program that hangs on an unanswered box is ended rather than left waiting.
    QTimer::singleShot(300000, &app, []() {
        std::fprintf(stderr, "screenshots: still running after 5 min; given up\n");
        std::_Exit(1);
    });
    {
        TFormMestrel w(configIn(QString::fromLocal8Bit(argv[2])));
        mainWindow(w);
        shareNotFound(w);
        addSiteDialog(w);
        invitationDialog(w);
        {
            TFormMestrel s(configIn(QString::fromLocal8Bit(argv[3])));
            serverKeyQuestion(s);
        }
        {
            TFormMestrel d(configIn(QString::fromLocal8Bit(argv[3])));
            webDavPanel(d);
        }
        trayMenu(w);
    }
    return Failures == 0 ? 0 : 1;
}
