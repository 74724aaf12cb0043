#include "platform/SecretProtector.h"

#include <QDir>
#include <QStandardPaths>

namespace SecretPrefix {
// Each must equal the prefix its protector writes, or isProtected() would take that output for a
// clear value.
constexpr std::string_view Sodium = "{sodium}";
constexpr std::string_view Dpapi = "{dpapi}";
} // namespace SecretPrefix

bool SecretProtector::isProtected(std::string_view stored)
{
    return stored.starts_with(SecretPrefix::Sodium) || stored.starts_with(SecretPrefix::Dpapi);
}

QString SecretProtector::defaultKeyDirectory()
{
    return QDir(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation))
        .filePath(QStringLiteral("dorvane"));
}

QString SecretProtector::keyFileName()
{
    return QStringLiteral("password.key");
}
