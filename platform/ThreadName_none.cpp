#include "platform/ThreadName.h"

namespace ThreadName {

void nameThisThread(const char *) {}

} // namespace ThreadName
