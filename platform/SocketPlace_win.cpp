// Windows: QLocalServer's sockets are named pipes, in one name space for the whole machine;
// QLocalServer::UserAccessOption gives the pipe an access list for its user alone. A pipe of the
// same name made first by another user is not yet told apart here: the name is used as it stands.

#include "platform/SocketPlace.h"

namespace SocketPlace {

Place of(const QString &name)
{
    return {name, {}};
}

std::optional<QString> stranger(const QString &)
{
    return std::nullopt;
}

} // namespace SocketPlace
