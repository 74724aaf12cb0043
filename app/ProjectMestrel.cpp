// The entry: creates the main window, shows it and runs the message loop.

#include "app/UnitMestrel.h"
#include "platform/HttpClient.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    HttpClient::globalInit();
    QApplication application(argc, argv);
    MestrelConfig config;
    config.arguments = QCoreApplication::arguments().mid(1);
    TFormMestrel FormMestrel(config);
    // A row number on the command line is called first; the window follows.
    FormMestrel.showAfterAutoCall();
    return QApplication::exec();
}
