#include "platform/OpenFiles.h"

namespace OpenFiles {

// Windows sets no per-process limit on sockets that this program could raise.
long allowMany()
{
    return 0;
}

} // namespace OpenFiles
