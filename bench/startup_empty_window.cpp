// The references for the start-up benchmark: an empty Qt Widgets window, nothing else, or with
// "--label" the same window holding one line of text (which makes Qt set up its font database,
// a cost every window with text pays). Prints "shown <peak resident kB>" once the window has
// been shown and the event loop has turned.
#include "BenchSupport.h"

#include <QApplication>
#include <QLabel>
#include <QWidget>

#include <cstdio>

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    QWidget window;
    window.resize(465, 421);
    if (argc > 1 && QByteArray(argv[1]) == "--label")
        new QLabel(QStringLiteral("Wan Ip"), &window);
    window.show();
    QTimer::singleShot(0, &window, []() {
        Bench::printShown();
        Bench::dumpMappingsWhenAsked();
        QCoreApplication::quit();
    });
    return QApplication::exec();
}
