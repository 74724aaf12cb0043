#include "platform/SocketError.h"

#include "platform/WindowsError.h"

#include <winsock2.h>

namespace SocketError {

bool refused(long code)
{
    return code == WSAECONNREFUSED;
}

std::string words(long code)
{
    return WindowsError::message(static_cast<unsigned long>(code)).toStdString();
}

} // namespace SocketError
