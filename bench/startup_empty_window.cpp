// The reference for the start-up benchmark: an empty Qt Widgets window, nothing else. Prints
// "shown <peak resident kB>" once the window has been shown and the event loop has turned.
#include "BenchSupport.h"

#include <QApplication>
#include <QWidget>

#include <cstdio>

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    QWidget window;
    window.resize(465, 421);
    window.show();
    QTimer::singleShot(0, &window, []() {
        std::printf("shown %lld\n", static_cast<long long>(Bench::procStatusKb("VmHWM")));
        std::fflush(stdout);
        Bench::dumpMappingsWhenAsked();
        QCoreApplication::quit();
    });
    return QApplication::exec();
}
