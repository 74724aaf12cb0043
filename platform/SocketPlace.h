#pragma once
// Where this user's local sockets are made and looked for: a place no other user can enter or
// take first. One file per platform, chosen in platform/CMakeLists.txt.

#include <QString>

#include <optional>

namespace SocketPlace {

// The full name a QLocalServer listens at and a QLocalSocket connects to for this user's socket
// `name` (a bare name, the same for every user); or, when there is no such place to be had, why
// not, in words for the user (`fullName` is then empty).
struct Place {
    QString fullName;
    QString problem;
};
Place of(const QString &name);

// Why what is at `fullName` now is not this user's own socket (another user's, or no socket), so
// that it is never talked to nor removed; nothing when nothing is there or it is his own.
std::optional<QString> stranger(const QString &fullName);

} // namespace SocketPlace
