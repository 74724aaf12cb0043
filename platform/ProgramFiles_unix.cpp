#include "platform/ProgramFiles.h"

#include <QStandardPaths>

namespace ProgramFiles {

QString defaultRozezizudPath()
{
    return QStandardPaths::findExecutable(QStringLiteral("rozezizud"));
}

QStringList rozezizudFilters()
{
    return {QStringLiteral("All programs (*)"), QStringLiteral("*.exe (*.exe)")};
}

} // namespace ProgramFiles
