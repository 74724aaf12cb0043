#include "about/UnitAbout.h"

TFormAbout::TFormAbout(const QString &versionHost, QWidget *parent) : QDialog(parent), VersionHost(versionHost)
{
    setWindowTitle(QStringLiteral("About"));
}
