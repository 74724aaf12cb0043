/*
 * Finds no window and closes none, so callers hear false.
 */
#include "platform/Shell.h"

namespace Shell {
bool closeWindowByTitle(const QString &) { return false; }
} // namespace Shell
