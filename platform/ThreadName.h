#pragma once
// Names the thread that calls it, as the system's tools show it (top -H and /proc on Linux, the
// debugger and Process Explorer on Windows). One file per system (platform/CMakeLists.txt
// chooses): ThreadName_linux.cpp, ThreadName_win.cpp, ThreadName_none.cpp (nothing is named).

namespace ThreadName {

// `name`: at most 15 characters on Linux.
void nameThisThread(const char *name);

} // namespace ThreadName
