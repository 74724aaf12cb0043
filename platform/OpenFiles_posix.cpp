#include "platform/OpenFiles.h"

#include <sys/resource.h>

#include <algorithm>

namespace OpenFiles {

long allowMany()
{
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return 0;
    const rlim_t wanted = limit.rlim_max == RLIM_INFINITY
                              ? rlim_t(WantedOpenFiles)
                              : std::min(limit.rlim_max, rlim_t(WantedOpenFiles));
    if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < wanted) {
        rlimit raised = limit;
        raised.rlim_cur = wanted;
        if (setrlimit(RLIMIT_NOFILE, &raised) == 0)
            limit = raised;
    }
    return limit.rlim_cur == RLIM_INFINITY ? 0 : long(limit.rlim_cur);
}

} // namespace OpenFiles
