#include "app/FormStorage.h"

#include "app/UnitMestrel.h"

#include <QCoreApplication>
#include <QDir>

FormStorage::FormStorage(TFormMestrel &form, const QString &settingsPath) : Form(form), Path(settingsPath)
{
    if (Path.isEmpty())
        Path = QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("settings.ini"));
}

FormStorage::~FormStorage() = default;

void FormStorage::RestoreSettings() {}
void FormStorage::SaveSettings() {}
void FormStorage::finish() {}
std::optional<QString> FormStorage::value(const QString &, const QString &) const { return std::nullopt; }
QString FormStorage::filePath() const { return Path; }
