#include "platform/ThreadName.h"

#include <pthread.h>

namespace ThreadName {

void nameThisThread(const char *name)
{
    pthread_setname_np(pthread_self(), name);
}

} // namespace ThreadName
