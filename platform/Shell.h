#pragma once
// What only the operating system offers: opening a web address, starting a program with one
// argument, and closing another program's top-level window found by its title. One file per
// system does it (platform/CMakeLists.txt chooses): Shell_desktop.cpp (Qt's desktop services and
// a direct start) and WindowFinder_x11.cpp on Linux and other Unix systems, Shell_win.cpp
// (the shell's ShellExecuteA) and WindowFinder_win.cpp on Windows.

#include <QString>
#include <QtGlobal>

#include <functional>
#include <optional>

namespace Shell {

// Opens `url` in the user's web browser. The outcome is not reported.
void openUrl(const QString &url);

// Starts `program` with exactly one argument and leaves it running on its own; `owner` is the
// native window that asks (0: none), which the system may name in its own messages. On Unix the
// program is started directly, without any shell in between; on Windows through the shell's
// "open" with the argument as the program's parameters. Returns nothing when it started, else
// the system's reason in its own words ("No such file or directory", "Permission denied",
// "Exec format error"; on Windows "The system cannot find the file specified.").
std::optional<QString> startProgram(const QString &program, const QString &argument, quintptr owner = 0);

// Finds a viewable top-level window whose title is exactly `title` and asks it to close (on X11
// the window manager's close; on Windows the first top-level window FindWindowA finds by that
// title is posted WM_DESTROY, both parameters 0). Returns whether one was found; false also where
// no window system can be searched.
bool closeWindowByTitle(const QString &title);

// Test seam: when set, openUrl hands the address here instead of to the browser.
void setOpenUrlHook(std::function<void(const QString &)> hook);

// The system's half of openUrl, without the seam.
void openUrlInBrowser(const QString &url);

} // namespace Shell
