#pragma once
// The Windows files' one reading of a system error code: the system's own message for it.

#include <QString>

namespace WindowsError {

// FormatMessage's text for `code`, without its line end and final period
// ("The system cannot find the file specified"); "error N" when the system has none.
QString message(unsigned long code);

} // namespace WindowsError
