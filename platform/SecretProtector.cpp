/*
 * Chooses the platform's protector at compile time and holds what callers need without one: the
 * test for a protected value and the place and name of the key file. forCurrentUser() hands on to
 * a maker function, so no platform header is needed here.
 */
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

#ifdef _WIN32
std::unique_ptr<SecretProtector> makeDpapiProtector();
std::unique_ptr<SecretProtector> SecretProtector::forCurrentUser(const QString &)
{
    return makeDpapiProtector();
}
#else
std::unique_ptr<SecretProtector> makeSodiumProtector(const QString &keyDirectory);
std::unique_ptr<SecretProtector> SecretProtector::forCurrentUser(const QString &keyDirectory)
{
    return makeSodiumProtector(keyDirectory.isEmpty() ? defaultKeyDirectory() : keyDirectory);
}
#endif
