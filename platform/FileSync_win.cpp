#include "platform/FileSync.h"

#include <fcntl.h>
#include <io.h>

#include <cerrno>
#include <climits>

namespace FileSync {

int writeAll(int fd, const char *data, std::size_t size)
{
    // A descriptor made from a Windows handle may translate line ends; the bytes go as they are.
    if (_setmode(fd, _O_BINARY) == -1)
        return errno ? errno : EBADF;
    while (size > 0) {
        const unsigned int chunk = size > INT_MAX ? INT_MAX : static_cast<unsigned int>(size);
        errno = 0;
        const int n = _write(fd, data, chunk);
        if (n < 0)
            return errno ? errno : EIO;
        if (n == 0)
            return EIO;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return 0;
}

int toDisk(int fd)
{
    errno = 0;
    if (_commit(fd) != 0)
        return errno ? errno : EIO;
    return 0;
}

} // namespace FileSync
