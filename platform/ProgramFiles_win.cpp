#include "platform/ProgramFiles.h"

namespace ProgramFiles {

QString defaultRozezizudPath()
{
    return QStringLiteral("C:\\Program Files\\Rozezizud\\rozezizud164.exe");
}

QStringList rozezizudFilters()
{
    return {QStringLiteral("*.exe (*.exe)")};
}

} // namespace ProgramFiles
