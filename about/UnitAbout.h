#pragma once
// The About window: what the program is, who made it, its version, a user guide and links.

#include <QDialog>

class TFormAbout : public QDialog
{
    Q_OBJECT

public:
    TFormAbout(const QString &versionHost, QWidget *parent = nullptr);

private:
    QString VersionHost;
};
