#pragma once
// What only the operating system offers: opening a web address, starting a program with one
// argument, and closing another program's top-level window found by its title.

#include <QString>

#include <functional>
#include <optional>

namespace Shell {

// Opens `url` in the user's web browser. The outcome is not reported.
void openUrl(const QString &url);

// Starts `program` with exactly one argument, without any shell in between, and leaves it
// running on its own. Returns nothing when it started, else the system's reason in its own
// words ("No such file or directory", "Permission denied", "Exec format error").
std::optional<QString> startProgram(const QString &program, const QString &argument);

// Finds a viewable top-level window whose title is exactly `title` and asks it to close.
// Returns whether one was found; false also where no window system can be searched.
bool closeWindowByTitle(const QString &title);

// Test seam: when set, openUrl hands the address here instead of to the browser.
void setOpenUrlHook(std::function<void(const QString &)> hook);

} // namespace Shell
