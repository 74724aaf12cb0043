// Stands in for Rozezizud in the tests. Appends its arguments to the file named by
// ROZEZIZUD_STANDIN_RECORD ("args" and each argument on a line of its own, then "end").
// On a real window system it shows a window titled "RozeZizud v1.64" until that window is asked
// to close (a minute at most), writing "shown" and "closed" to the record; elsewhere (no display,
// the offscreen platform) it ends at once.

#include <QFile>
#include <QGuiApplication>
#include <QTimer>
#include <QWindow>

namespace {

void record(const QByteArray &lines)
{
    const QByteArray path = qgetenv("ROZEZIZUD_STANDIN_RECORD");
    if (path.isEmpty())
        return;
    QFile file(QString::fromLocal8Bit(path));
    if (file.open(QIODevice::WriteOnly | QIODevice::Append)) {
        file.write(lines);
        file.flush();
    }
}

class StandInWindow : public QWindow
{
protected:
    void exposeEvent(QExposeEvent *) override
    {
        if (isExposed() && !Shown) {
            Shown = true;
            record("shown\n");
        }
    }

private:
    bool Shown = false;
};

} // namespace

int main(int argc, char *argv[])
{
    QByteArray lines = "args\n";
    for (int i = 1; i < argc; ++i)
        lines += QByteArray(argv[i]) + "\n";
    lines += "end\n";
    record(lines);

    const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
    if (platform.startsWith("offscreen") || platform.startsWith("minimal"))
        return 0;
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        return 0;

    QGuiApplication app(argc, argv);
    StandInWindow window;
    window.setTitle(QStringLiteral("RozeZizud v1.64"));
    window.resize(200, 80);
    window.show();
    QTimer::singleShot(60000, &app, &QCoreApplication::quit);
    const int code = app.exec();
    record("closed\n");
    return code;
}
