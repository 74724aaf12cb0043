#include "platform/SocketError.h"

#include <cerrno>
#include <system_error>

namespace SocketError {

bool refused(long code)
{
    return code == ECONNREFUSED;
}

std::string words(long code)
{
    return std::generic_category().message(static_cast<int>(code));
}

} // namespace SocketError
