#pragma once
// The system's error number of a socket call as libcurl reports it (CURLINFO_OS_ERRNO): errno on
// Unix, the Windows socket library's codes on Windows. One file per system (platform/CMakeLists.txt
// chooses): SocketError_posix.cpp, SocketError_win.cpp.

#include <string>

namespace SocketError {

// The peer refused the connection (ECONNREFUSED, WSAECONNREFUSED).
bool refused(long code);
// The system's words for the error ("No route to host").
std::string words(long code);

} // namespace SocketError
